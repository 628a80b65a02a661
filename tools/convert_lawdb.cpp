// Converts a law.mdb of the earlier program (Jet format) into a database of ours, as the program
// does at start when the user agrees; for administrators who convert from the shell.
//
//   convert_lawdb <law.mdb>              in place: the converted file takes the name, the original
//                                        stays beside it as "law-jet.mdb" ("law-jet-2.mdb", ...)
//   convert_lawdb <law.mdb> <new file>   writes the converted database to a new file; the original
//                                        keeps its name; an existing file is never overwritten
//
// Prints the rows copied of both tables at the end. Exit status 0 when converted, 1 on an error
// (the original is then as it was), 2 on wrong arguments.

#include "law/data/db_error.h"
#include "law/data/jet_convert.h"
#include "law/data/jet_reader.h"

#include <QString>
#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s <law.mdb> [<new file>]\n", argv[0]);
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    if (!law::data::isJetFile(source)) {
        std::fprintf(stderr, "%s: '%s' is not a Microsoft Jet (Access) database file.\n", argv[0], argv[1]);
        return 1;
    }
    auto last = std::chrono::steady_clock::now();
    const auto progress = [&](int64_t done, int64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (now - last >= std::chrono::seconds(1)) {
            last = now;
            std::fprintf(stderr, "%lld of %lld rows\n", static_cast<long long>(done), static_cast<long long>(total));
        }
        return true;
    };
    try {
        const law::data::ConversionResult r =
            argc == 2 ? law::data::convertJetDatabase(source, progress)
                      : law::data::convertJetDatabaseTo(source, QString::fromLocal8Bit(argv[2]), progress);
        std::printf("law: %lld rows\nxz2: %lld rows\n", static_cast<long long>(r.counts.laws),
                    static_cast<long long>(r.counts.texts));
        if (argc == 2)
            std::printf("the original is kept as %s\n", r.keptAs.toLocal8Bit().constData());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
