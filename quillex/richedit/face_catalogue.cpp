/*
 * Holds the 96 faces as rows of shortcut, UTF-8 name and pinyin, and turns a markup token into a
 * face number. Faces builds the catalogue once and converts the names to the system code page.
 * FaceIndex tries the token first as a decimal number, then against the shortcut, name and pinyin
 * columns in that order, ignoring ASCII case. LegacyFaceNumber maps legacy code bytes through a
 * fixed table, and FacePath forms the path of a face's picture.
 */
#include "quillex/richedit/face_catalogue.h"

#include "platform/gbk/gbk.h"

#include <string_view>

namespace quillex {

namespace {

// One row per face in face number order: a row's index is the number FaceIndex returns for it.
struct FaceRow {
    const char* shortcut;
    const char* name; // UTF-8
    const char* pinyin;
};

// 82 and 84 are character pictures of our own: 哈哈 (hh) and 笑脸 (xl).
constexpr FaceRow kRows[kFaceCount] = {
    {":O", "惊讶", "jy"},      {":~", "撇嘴", "pz"},      {":*", "色", "se"},       {":|", "发呆", "fd"},
    {"8-)", "得意", "dy"},     {":<", "流泪", "ll"},      {":$", "害羞", "hx"},     {":X", "闭嘴", "bz"},
    {":Z", "睡", "shui"},      {":'(", "大哭", "dk"},     {":-|", "尴尬", "gg"},    {":@", "发怒", "fn"},
    {":P", "调皮", "tp"},      {":D", "呲牙", "cy"},      {":)", "微笑", "wx"},     {":(", "难过", "ng"},
    {":+", "酷", "kuk"},       {":#", "非典", "feid"},    {":Q", "抓狂", "zk"},     {":T", "吐", "tu"},
    {";P", "偷笑", "tx"},      {";-D", "可爱", "ka"},     {";d", "白眼", "baiy"},   {";o", "傲慢", "am"},
    {":g", "饥饿", "jie"},     {"|-)", "困", "kun"},      {":!", "惊恐", "jk"},     {":L", "流汗", "lh"},
    {":>", "憨笑", "hanx"},    {":;", "大兵", "db"},      {";f", "奋斗", "fendou"}, {":-S", "咒骂", "zhm"},
    {"?", "疑问", "yiw"},      {";x", "嘘...", "xu"},     {";@", "晕", "yun"},      {":8", "折磨", "zhem"},
    {";!", "衰", "shuai"},     {"!!!", "骷髅", "kl"},     {"xx", "敲打", "qiao"},   {"bye", "再见", "zj"},
    {"go", "闪人", "shan"},    {"shake", "发抖", "fad"},  {"love", "爱情", "aiq"},  {"jump", "跳", "tiao"},
    {"find", "找", "zhao"},    {"&&", "美眉", "mm"},      {"pig", "猪头", "zt"},    {"cat", "猫咪", "maom"},
    {"dog", "小狗", "xg"},     {"hug", "拥抱", "yb"},     {"$", "钱", "qianc"},     {"(!)", "灯泡", "dp"},
    {"cup", "酒杯", "bei"},    {"cake", "蛋糕", "dg"},    {"li", "闪电", "shd"},    {"bome", "炸弹", "zhd"},
    {"kn", "刀", "dao"},       {"footb", "足球", "zq"},   {"music", "音乐", "yy"},  {"shit", "便便", "bb"},
    {"coffee", "咖啡", "kf"},  {"eat", "饭", "fan"},      {"pill", "药丸", "yw"},   {"rose", "玫瑰", "mg"},
    {"fade", "凋谢", "dx"},    {"kiss", "吻", "wen"},     {"heart", "爱心", "xin"}, {"break", "心碎", "xs"},
    {"meeting", "会议", "hy"}, {"gift", "礼物", "lw"},    {"phone", "电话", "dh"},  {"time", "时间", "sj"},
    {"email", "邮件", "yj"},   {"TV", "电视", "ds"},      {"sun", "太阳", "ty"},    {"moon", "月亮", "yl"},
    {"strong", "强", "qiang"}, {"weak", "弱", "ruo"},     {"share", "握手", "ws"},  {"v", "胜利", "shl"},
    {"<D>", "多多", "dd"},     {"<J>", "美女", "mn"},     {"<H>", "哈哈", "hh"},    {"<M>", "毛毛", "mamao"},
    {"<VX>", "笑脸", "xl"},    {"<L>", "飞吻", "fw"},     {"<O>", "怄火", "oh"},    {"<B>", "白酒", "bj"},
    {"<U>", "汽水", "qsh"},    {"<W>", "西瓜", "xig"},    {"<!!>", "下雨", "xy"},   {"<~>", "多云", "duoy"},
    {"<Z>", "雪人", "xr"},     {"<*>", "星星", "xixing"}, {"<00>", "女", "nv"},     {"<11>", "男", "nan"},
};

// Indexed by the legacy code byte minus 65, as LegacyFaceNumber does; each entry is a face number.
constexpr unsigned char kLegacyFaces[kFaceCount] = {
    0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 80, 81, 82, 83, 84, 45, 85, 44, 43,
    40, 41, 86, 42, 87, 57, 88, 52, 89, 63, 64, 65, 66, 67, 53, 69, 90, 91, 74, 92, 93, 75, 76, 77,
    94, 95, 15, 16, 17, 18, 19, 26, 27, 28, 29, 46, 47, 48, 49, 60, 61, 62, 68, 70, 71, 72, 73, 78,
    59, 20, 21, 22, 23, 24, 25, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 50, 51, 54, 55, 56, 58, 79,
};

unsigned char asciiLower(unsigned char c) {
    // Folds only A to Z, so bytes of 0x80 and above are never changed and the locale plays no
    // part.
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Equal ignoring the case of single-byte letters; the second byte of a double-byte character is
// compared as it is.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        // A lead byte that has a following byte makes the pair compare exactly, so a trail byte in
        // the ASCII letter range is not folded. A lead byte in the last position falls through to
        // the ASCII comparison.
        if (platform::isGbkLeadByte(x) && i + 1 < a.size()) {
            if (x != y || a[i + 1] != b[i + 1])
                return false;
            ++i;
        } else if (asciiLower(x) != asciiLower(y)) {
            return false;
        }
    }
    return true;
}

int findIn(const std::array<std::string, kFaceCount>& column, std::string_view token) {
    // Linear search that returns the first matching row, so when two rows hold the same text the
    // lower face number wins; -1 when none matches.
    for (int n = 0; n < kFaceCount; ++n)
        if (equalIgnoringCase(column[size_t(n)], token))
            return n;
    return -1;
}

} // namespace

const FaceCatalogue& Faces() {
    // A function-local static set by a lambda: C++ initialises it once, even when several threads
    // call first at the same time.
    static const FaceCatalogue catalogue = [] {
        FaceCatalogue c;
        for (size_t n = 0; n < size_t(kFaceCount); ++n) {
            c.shortcuts[n] = kRows[n].shortcut;
            c.names[n] = platform::utf8ToGbk(kRows[n].name);
            c.pinyin[n] = kRows[n].pinyin;
        }
        return c;
    }();
    return catalogue;
}

int FaceIndex(const char* token) {
    if (token == nullptr)
        return 0;
    const std::string_view t(token);
    // Only exact decimal text matches here. "5" gives 5, but "05" or "+5" go on to the columns,
    // and 96 or more is never matched here.
    for (int n = 0; n < kFaceCount; ++n)
        if (t == std::to_string(n))
            return n;
    const FaceCatalogue& faces = Faces();
    // Columns are tried in order, so a shortcut beats a name or pinyin equal to the token. "dog"
    // matches the shortcut of row 48, and "xl" falls through to pinyin and gives 84.
    for (const auto* column : {&faces.shortcuts, &faces.names, &faces.pinyin}) {
        const int n = findIn(*column, t);
        if (n >= 0)
            return n;
    }
    // No match falls back to face 0 rather than failing.
    return 0;
}

int LegacyFaceNumber(unsigned char code) {
    // Byte 70 reads entry 5; bytes below 65, or 161 and above, fall outside the 96 entries and
    // return kFaceCount.
    const int index = int(code) - 65;
    if (index < 0 || index >= kFaceCount)
        return kFaceCount;
    return kLegacyFaces[index];
}

std::string FacePath(const std::string& appFolder, int n) {
    // For example, folder "app" and face 3 give "app/face/3.gif".
    return appFolder + "/face/" + std::to_string(n) + ".gif";
}

} // namespace quillex
