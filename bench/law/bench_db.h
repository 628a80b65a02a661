#pragma once

#include "law/data/connection.h"

#include <QString>
#include <cstdio>
#include <cstdlib>
#include <exception>

// The benchmark database that `make bench` names in LEX_BENCH_DB, opened as the program opens law.mdb.
// Says what is wrong under the benchmark's name and gives false when it cannot be opened.
inline bool openBenchDatabase(const char* bench, law::data::Connection& con) {
    const char* env = std::getenv("LEX_BENCH_DB");
    if (!env || !*env) {
        std::fprintf(stderr, "%s: set LEX_BENCH_DB to the benchmark database\n", bench);
        return false;
    }
    con.setConnectionString(QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + QString::fromLocal8Bit(env));
    try {
        con.open();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", bench, e.what());
        return false;
    }
    return true;
}
