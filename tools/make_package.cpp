// Makes an update package: an SQLite file with the table Updata that the update window previews and
// merges.
//
//   make_package --list <laws.txt> <path>          the laws of a list, one a line:
//                                                  Xh, title, issuing body, date, type code and text,
//                                                  separated by tabs; "\n", "\r", "\t" and "\\" in the
//                                                  text stand for themselves; "#" starts a comment line
//   make_package --first XH --count N <path>       N generated laws numbered from XH, about 6 KB each
//   make_package --sample new|overlap <path>       the packages that ship beside the sample database:
//                                                  30 new laws (401-430), or 40 laws (381-420) of which
//                                                  the first are already in it
//   --keep                                         an existing file is left as it is, without an error
//
// The output is the same for the same arguments. An existing file is never overwritten.

#include "law/data/db_error.h"
#include "law/update/package_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using law::data::LawRow;

namespace {

const char* const kSubjects[] = {"网络安全", "数据安全", "电子签名", "快递市场", "共享单车", "网约车",
                                 "直播营销", "预付卡",   "养老服务", "托育机构", "垃圾分类", "无人机"};
const char* const kKinds[] = {"管理办法", "暂行规定", "实施细则", "若干规定", "条例"};
const char* const kIssuers[] = {"国务院", "商务部", "交通运输部", "国家市场监督管理总局", "北京市人民政府"};
const char* const kSentences[] = {
    "为了规范相关活动，保护当事人的合法权益，制定本办法。",
    "本办法适用于在中华人民共和国境内从事相关活动的单位和个人。",
    "有关主管部门按照各自职责负责监督管理工作。",
    "违反本办法的，由主管部门责令改正，给予警告，并可处以罚款。",
    "当事人对处罚决定不服的，可以依法申请行政复议或者提起行政诉讼。",
};

// Generated law number `index` (from 0) with record number `xh`.
LawRow generatedLaw(int64_t xh, int64_t index, size_t bytes) {
    const size_t n = static_cast<size_t>(index);
    LawRow r;
    r.xh = xh;
    r.type = index % 3 == 0 ? 12 : 11;
    r.title = std::string(kSubjects[n % std::size(kSubjects)]) + kKinds[n / 7 % std::size(kKinds)] + "（更新样例第" +
              std::to_string(index + 1) + "号）";
    r.unit = kIssuers[n % std::size(kIssuers)];
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2013 + static_cast<int>(n % 12), 1 + static_cast<int>(n % 12),
                  1 + static_cast<int>(n % 28));
    r.date = date;
    r.content = r.title + "\r\n\r\n（样例数据，仅供演示）\r\n\r\n";
    for (size_t i = 0; r.content.size() < bytes; ++i)
        r.content += "第" + std::to_string(i + 1) + "条 " + kSentences[(n + i) % std::size(kSentences)] + "\r\n\r\n";
    r.favorites.clear();
    return r;
}

std::vector<LawRow> generated(int64_t first, int64_t count, size_t bytes) {
    std::vector<LawRow> rows;
    rows.reserve(static_cast<size_t>(count));
    for (int64_t i = 0; i < count; ++i)
        rows.push_back(generatedLaw(first + i, i, bytes));
    return rows;
}

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 == s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
    }
    return out;
}

// Reads the list; a line that is not a law names its line number in the error.
std::vector<LawRow> readList(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw law::data::DbError("cannot read " + file);
    std::vector<LawRow> rows;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> f;
        size_t start = 0;
        for (;;) {
            const size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                break;
            start = tab + 1;
        }
        char* end = nullptr;
        LawRow r;
        if (f.size() == 6) {
            r.xh = std::strtoll(f[0].c_str(), &end, 10);
        }
        if (f.size() != 6 || f[0].empty() || *end != '\0')
            throw law::data::DbError(file + ":" + std::to_string(number) +
                                     ": expected record number, title, issuing body, date, type and text");
        r.title = f[1];
        r.unit = f[2];
        r.date = f[3];
        r.type = std::atoi(f[4].c_str());
        r.content = unescape(f[5]);
        rows.push_back(std::move(r));
    }
    return rows;
}

int usage() {
    std::fprintf(stderr, "usage: make_package [--keep] (--list FILE | --first XH --count N | --sample new|overlap) "
                         "<path>\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string list, sample, path;
    long long first = 1, count = 0;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const bool more = i + 1 < argc;
        if (std::strcmp(argv[i], "--list") == 0 && more)
            list = argv[++i];
        else if (std::strcmp(argv[i], "--sample") == 0 && more)
            sample = argv[++i];
        else if (std::strcmp(argv[i], "--first") == 0 && more)
            first = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--count") == 0 && more)
            count = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--keep") == 0)
            keep = true;
        else if (path.empty() && argv[i][0] != '-')
            path = argv[i];
        else
            return usage();
    }
    const int sources = !list.empty() + !sample.empty() + (count > 0);
    if (path.empty() || sources != 1 || (!sample.empty() && sample != "new" && sample != "overlap"))
        return usage();
    if (std::filesystem::exists(path)) {
        if (keep)
            return 0;
        std::fprintf(stderr, "make_package: %s exists; it is left as it is\n", path.c_str());
        return 1;
    }
    const std::string tmp = path + ".part";
    std::filesystem::remove(tmp);
    try {
        std::vector<LawRow> rows;
        if (!list.empty())
            rows = readList(list);
        else if (sample == "new")
            rows = generated(401, 30, 1500);
        else if (sample == "overlap")
            rows = generated(381, 40, 1500);
        else
            rows = generated(first, count, 6000);
        law::update::createPackageFile(tmp, rows);
    } catch (const law::data::DbError& e) {
        std::fprintf(stderr, "make_package: %s\n", e.what());
        std::filesystem::remove(tmp);
        return 1;
    }
    std::filesystem::rename(tmp, path);
    return 0;
}
