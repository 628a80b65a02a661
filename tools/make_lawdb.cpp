// Makes a law.mdb with generated sample laws.
//
//   make_lawdb <path>                the bundled sample: a few hundred laws over every category
//   make_lawdb --count N <path>      the benchmark database: N laws of about 6 KB text each,
//                                    all of type 11, the word "蜂巢" in every hundredth law
//   make_lawdb --reindex <path>      builds the full-text index of an existing database anew
//
// The output is the same for the same arguments. An existing file is never overwritten. New files
// come with their full-text index.

#include "law/data/db_error.h"
#include "law/data/full_text_index.h"
#include "law/data/law_rows.h"
#include "law/data/provider.h"
#include "law/data/schema.h"

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using law::data::LawRow;

namespace {

// Small deterministic generator (xorshift64*), so every run writes the same file.
class Rng {
public:
    // A zero state would stay zero under xorshift forever, so seed 0 becomes 1.
    explicit Rng(uint64_t seed) : s_(seed ? seed : 1) {}
    uint64_t next() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        // The multiplication only scrambles the returned value; the state itself advances by the
        // three shifts alone.
        return s_ * 2685821657736338717ULL;
    }
    // Takes the next value modulo n, so n must be positive.
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
    template <typename T, size_t N> const T& pick(const T (&a)[N]) { return a[below(static_cast<int>(N))]; }

private:
    uint64_t s_;
};

const char* const kSubjects[] = {
    "消费者权益保护", "合同管理", "食品安全", "道路交通安全", "环境保护", "土地管理", "劳动合同", "社会保险",
    "安全生产",       "产品质量", "广告管理", "药品管理",     "税收征收", "会计核算", "统计工作", "档案管理",
    "城市规划",       "水土保持", "森林防火", "文物保护",     "旅游市场", "电子商务", "个人信息", "知识产权",
    "著作权",         "商标管理", "专利实施", "招标投标",     "政府采购", "物业管理", "建筑施工", "消防工作",
    "义务教育",       "职业培训", "医疗机构", "传染病防治",   "野生动物", "渔业资源", "矿产资源", "节约能源",
};
const char* const kKinds[] = {"法", "条例", "实施细则", "管理办法", "若干规定", "暂行规定", "实施办法", "工作规则"};
const char* const kIssuers[] = {
    "全国人民代表大会常务委员会", "国务院",       "最高人民法院", "最高人民检察院", "财政部",
    "公安部",                     "司法部",       "商务部",       "教育部",         "交通运输部",
    "北京市人民代表大会常务委员会", "上海市人民政府", "广东省人民政府", "浙江省人民代表大会常务委员会",
    "国家税务总局",               "海关总署",     "中国人民银行", "国家知识产权局",
};
const char* const kSentences[] = {
    "为了规范相关活动，保护当事人的合法权益，维护社会经济秩序，制定本规定。",
    "本办法适用于在中华人民共和国境内从事相关活动的单位和个人。",
    "县级以上人民政府有关主管部门按照各自职责负责本行政区域内的监督管理工作。",
    "任何单位和个人不得以任何方式妨碍依法进行的监督检查。",
    "违反本规定的，由主管部门责令限期改正，给予警告，并可处以罚款。",
    "有关部门应当建立健全投诉举报制度，及时处理公众的投诉和举报。",
    "当事人对行政处罚决定不服的，可以依法申请行政复议或者提起行政诉讼。",
    "国家鼓励和支持有关科学研究、技术开发和推广应用，提高管理水平。",
    "从事相关经营活动，应当遵循自愿、平等、公平、诚实信用的原则。",
    "主管部门的工作人员玩忽职守、滥用职权、徇私舞弊的，依法给予处分。",
    "各级人民政府应当加强对本项工作的领导，将所需经费列入本级财政预算。",
    "申请人应当提交书面申请，并附具相关证明材料，对材料的真实性负责。",
    "受理机关应当自受理申请之日起二十日内作出决定，并书面通知申请人。",
    "本规定所称经营者，是指从事商品生产、经营或者提供服务的自然人、法人和其他组织。",
    "县级以上地方人民政府应当组织有关部门定期开展检查，并向社会公布检查结果。",
    "构成犯罪的，依法追究刑事责任；尚不构成犯罪的，依法给予行政处罚。",
};
const char* const kNumerals[] = {"一", "二", "三", "四", "五", "六", "七", "八", "九", "十"};

// Expects 1..99. For 23, n/10 is 2, giving "二", then "十", then "三". For 15 the tens digit 1 is
// omitted, giving "十五". For 20 nothing follows "十".
std::string articleNumber(int n) { // 1..99 in Chinese numerals
    if (n <= 10)
        return kNumerals[n - 1];
    std::string s;
    if (n / 10 > 1)
        s += kNumerals[n / 10 - 1];
    s += "十";
    if (n % 10)
        s += kNumerals[n % 10 - 1];
    return s;
}

std::string date(Rng& rng, bool withTime) {
    char buf[64];
    // Years fall in 1980–2012. Days stop at 28, so every month is valid. Times run from 08:00 to
    // 17:59, and seconds are always 00.
    int y = 1980 + rng.below(33), m = 1 + rng.below(12), d = 1 + rng.below(28);
    if (withTime)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:00", y, m, d, 8 + rng.below(10), rng.below(60));
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    return buf;
}

// Multi-paragraph text of about `bytes` bytes, articles numbered from one.
std::string content(Rng& rng, const std::string& title, size_t bytes, const char* marker) {
    std::string s = title + "\r\n\r\n（样例数据，仅供演示）\r\n\r\n第一章 总则\r\n\r\n";
    int article = 1;
    bool markerPlaced = marker == nullptr;
    // Appends whole articles until the size reaches `bytes`, so the text overshoots by up to one
    // article plus the closing one. Article numbers wrap from 99 to 1 to stay in articleNumber's
    // range.
    while (s.size() < bytes) {
        s += "第" + articleNumber(article) + "条 ";
        int n = 1 + rng.below(3);
        for (int i = 0; i < n; ++i)
            s += rng.pick(kSentences);
        // The marker goes in exactly once. It is placed once the text passes half of `bytes`, or
        // earlier with a 1-in-8 chance per article. With a null marker, markerPlaced starts true
        // and nothing is added.
        if (!markerPlaced && (s.size() * 2 > bytes || rng.below(8) == 0)) {
            s += std::string("有关") + marker + "的规定另行制定。";
            markerPlaced = true;
        }
        s += "\r\n\r\n";
        if (++article > 99)
            article = 1;
    }
    s += "第" + articleNumber(article) + "条 本规定自发布之日起施行。\r\n";
    return s;
}

// Type codes the sample covers: every toolbar category, the contract forms, some ministries and
// local regions.
const int kSampleTypes[] = {11, 11, 11, 12, 12, 12, 10, 10, 96, 97, 98, 100, 201, 202, 203, 204, 209,
                            219, 229, 251, 253, 256, 99,  63,  64,  65,  73,  74,  76,  81,  89,  94};

LawRow sampleLaw(Rng& rng, int64_t xh) {
    LawRow r;
    r.xh = xh;
    r.type = rng.pick(kSampleTypes);
    std::string subject = rng.pick(kSubjects);
    // Different cases draw different numbers of random values, so changing one case shifts every
    // later generated law.
    switch (r.type) {
    case 11:
        r.title = "中华人民共和国" + subject + "法（样例）";
        r.unit = "全国人民代表大会常务委员会";
        break;
    case 12:
        r.title = subject + "条例（样例）";
        r.unit = "国务院";
        break;
    case 10:
        r.title = "最高人民法院关于审理" + subject + "纠纷案件适用法律若干问题的解释（样例）";
        r.unit = "最高人民法院";
        break;
    case 96:
        r.title = subject + "民事起诉状（样例文书）";
        r.unit = "样例文书";
        break;
    case 97:
        r.title = "某" + subject + "案辩护词（样例）";
        r.unit = "样例律师事务所";
        break;
    case 98:
        r.title = "某公司" + subject + "纠纷案（样例案例）";
        r.unit = "样例人民法院";
        break;
    case 100:
        r.title = subject + "合同（样例范本）";
        r.unit = "样例";
        break;
    default:
        r.title = subject + rng.pick(kKinds) + "（样例）";
        r.unit = rng.pick(kIssuers);
        break;
    }
    // About one title in ten gets padded with leading and trailing blanks.
    if (rng.below(10) == 0)
        r.title = "  " + r.title + " "; // some titles carry blanks, as old data does
    r.date = date(rng, rng.below(20) == 0);
    r.content = content(rng, r.title, 800 + static_cast<size_t>(rng.below(3000)), nullptr);
    // Favorites is "1" with chance 1/15. Otherwise it is "" with chance 1/5, and "0" for the rest.
    r.favorites = rng.below(15) == 0 ? "1" : (rng.below(5) == 0 ? "" : "0");
    return r;
}

LawRow benchLaw(Rng& rng, int64_t xh, int64_t index) {
    LawRow r;
    r.xh = xh;
    r.type = 11;
    r.title = std::string(rng.pick(kSubjects)) + rng.pick(kKinds) + "（测试数据第" + std::to_string(index + 1) + "号）";
    r.unit = rng.pick(kIssuers);
    r.date = date(rng, false);
    // Indexes 37, 137, 237… carry the marker. These are laws numbered 38, 138…, one in each
    // hundred.
    r.content = content(rng, r.title, 6000, index % 100 == 37 ? "蜂巢" : nullptr);
    r.favorites = "0";
    return r;
}

int usage() {
    std::fprintf(stderr, "usage: make_lawdb [--count N] <path>\n       make_lawdb --reindex <path>\n");
    return 2;
}

// Builds the full-text index of `path` from nothing; `verbose` reports progress and time on stderr.
void reindex(const std::string& path, bool verbose) {
    auto db = law::data::openJetFile(QString::fromStdString(path));
    sqlite3* handle = db->sqliteHandle();
    if (!law::data::registerFullTextTokenizer(handle))
        throw law::data::DbError("this SQLite has no FTS5; the full-text index cannot be built");
    const auto start = std::chrono::steady_clock::now();
    int lastPercent = -1;
    law::data::buildFullTextIndex(handle, true, [&](const law::data::FullTextBuildProgress& p) {
        // A total of 0 counts as 100%. lastPercent starts at -1, and -1/10 is 0 in C++. So 0% is
        // never printed, and the first line appears at 10%.
        const int percent = p.total ? static_cast<int>(p.done * 100 / p.total) : 100;
        if (verbose && percent / 10 != lastPercent / 10)
            std::fprintf(stderr, "make_lawdb: full-text index %d%%\n", percent);
        lastPercent = percent;
    });
    if (verbose) {
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "make_lawdb: full-text index of %s built in %.1f s\n", path.c_str(), s);
    }
}

} // namespace

int main(int argc, char** argv) {
    long long count = 0;
    std::string path;
    bool reindexOnly = false;
    // Accepts --reindex, --count N and a single path in any order. A second path, an unknown dash
    // argument or --count without a value gives usage. atoll yields 0 for non-numbers, which the
    // count check then rejects.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--reindex") == 0) {
            reindexOnly = true;
        } else if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
            count = std::atoll(argv[++i]);
            if (count <= 0)
                return usage();
        } else if (path.empty() && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return usage();
        }
    }
    // --reindex works on an existing file and --count makes a new one, so the two together are
    // rejected.
    if (path.empty() || (reindexOnly && count))
        return usage();
    if (reindexOnly) {
        try {
            reindex(path, true);
        } catch (const law::data::DbError& e) {
            std::fprintf(stderr, "make_lawdb: %s\n", e.what());
            return 1;
        }
        return 0;
    }
    if (std::filesystem::exists(path)) {
        std::fprintf(stderr, "make_lawdb: %s exists; it is left as it is\n", path.c_str());
        return 1;
    }
    // Builds under a ".part" name and renames it only on success, so a failed run never leaves a
    // file under the final name. A stale .part from an earlier run is removed first.
    const std::string tmp = path + ".part";
    std::filesystem::remove(tmp);
    try {
        law::data::createDatabaseFile(tmp);
        // The benchmark and the sample use fixed seeds of their own, so each mode always writes
        // the same rows.
        Rng rng(count ? 20261212 : 35);
        const long long n = count ? count : 400;
        std::vector<LawRow> batch;
        for (long long i = 0; i < n; ++i) {
            batch.push_back(count ? benchLaw(rng, 1 + i, i) : sampleLaw(rng, 1 + i));
            // Inserts every 2000 rows and once more at the last row. For n = 4500 that means
            // inserts of 2000, 2000 and 500; the default 400 needs a single insert.
            if (batch.size() == 2000 || i + 1 == n) {
                law::data::insertLaws(tmp, batch);
                batch.clear();
            }
        }
        // Progress and timing are printed only for the benchmark database.
        reindex(tmp, count != 0);
    } catch (const law::data::DbError& e) {
        std::fprintf(stderr, "make_lawdb: %s\n", e.what());
        std::filesystem::remove(tmp);
        return 1;
    }
    std::filesystem::rename(tmp, path);
    // Removes any -wal and -shm files still named after the .part path, since they no longer match
    // the renamed file.
    std::filesystem::remove(tmp + "-wal");
    std::filesystem::remove(tmp + "-shm");
    return 0;
}
