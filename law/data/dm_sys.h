#pragma once

#include "law/data/connection.h"
#include "law/data/query.h"

#include <QString>

namespace law::data {

// The data module: the connection to law.mdb, the shared queries and the update server's connection.
class TDMSys {
public:
    TDMSys();

    Connection ADOCon;
    Query ADOQTitle{ADOCon};
    Query ADOQMemo{ADOCon};
    Query ADOTxt{ADOCon};
    Connection ADOSQLCon;
    int ADOSQLConTimeoutSeconds = 30;

    // Builds the connection string for the program folder `dir` (with its trailing separator),
    // sets it on `con` and opens it. Throws DbError when opening fails.
    static void SetDbPath(Connection& con, const QString& dir);
};

// The connection string of law.mdb in the folder `dir` (which ends with a separator).
QString jetConnectionString(const QString& dir);

// Text shown when law.mdb cannot be opened, directly followed by the error's own text.
inline const char* const kOpenDatabaseFailed = "无法打开数据库，请确定程序安装正确！";

} // namespace law::data
