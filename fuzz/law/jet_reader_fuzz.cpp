// Any bytes as a Jet database file: the table list, every table and every value are read through
// the Jet reader. A damaged file may be refused with DbError; it must never crash, leak or hang.

#include "law/data/db_error.h"
#include "law/data/jet_reader.h"

#include <QFile>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QString path = QStringLiteral("/tmp/jet_reader_fuzz_%1.mdb").arg(::getpid());
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    try {
        law::data::JetDatabase db(path);
        for (const std::string& name : db.tableNames()) {
            try {
                auto table = db.openTable(name);
                const size_t columns = table->columns().size();
                while (table->next())
                    for (size_t c = 0; c < columns; ++c)
                        (void)table->value(static_cast<int>(c)).s.size();
            } catch (const law::data::DbError&) {
            }
        }
    } catch (const law::data::DbError&) {
    }
    return 0;
}
