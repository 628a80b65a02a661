#pragma once

#include <QString>
#include <cstdint>

class QWidget;

namespace law {

// What start-up made of a law.mdb in the Jet format of the earlier program.
struct JetUpgrade {
    enum class Outcome {
        NotJet,    // not a Jet file: opened as usual
        Converted, // converted; the file is now ours and the original kept beside it
        Declined,  // the user said no or cancelled: the file is as it was
        Failed,    // cannot be converted (`error` says why): the file is as it was
    } outcome = Outcome::NotJet;
    QString error;
    QString keptAs; // Converted: where the original is now
};

// The question asked before a Jet law.mdb is converted, and its caption.
inline const char* const kConvertQuestion = "数据库为旧版格式，是否转换为新格式？";
inline const char* const kConvertCaption = "提示信息";

// The message after a conversion: the rows of both tables and where the original is kept.
QString convertedText(int64_t laws, int64_t texts, const QString& keptAs);

// When `file` is a Jet database, checks that it has the tables law and xz2, asks whether to convert
// it, and converts it with a progress dialog that counts the laws and can be cancelled; the window
// keeps painting while the work runs on a thread of its own. A conversion ends with convertedText.
JetUpgrade offerJetConversion(const QString& file, QWidget* parent);

} // namespace law
