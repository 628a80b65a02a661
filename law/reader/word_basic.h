#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

namespace law::reader {

// The word processor's automation object failed: there is none, or it refused a command.
class AutomationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The word processor's automation object ("Word.Basic") with the commands the reader uses. Text goes
// in at the insertion point; a character 13 starts a new paragraph. The document reaches the word
// processor when the program lets go of the object (Release).
class WordBasic {
public:
    virtual ~WordBasic() = default;
    virtual void FileNew() = 0;
    virtual void AppShow() = 0;
    virtual void Insert(const QString& text) = 0;
    // The program is done with the object. Throws AutomationError.
    virtual void Release() = 0;
};

// Creates the automation object registered as `progId`; throws AutomationError when there is none.
std::unique_ptr<WordBasic> createOleObject(const QString& progId);
using AutomationFactory = std::function<std::unique_ptr<WordBasic>(const QString& progId)>;
// Replaces the creation (tests record the commands); an empty factory restores it.
AutomationFactory setAutomationFactory(AutomationFactory factory);

// The command that opens a document in the word processor, looked up on PATH: LibreOffice Writer
// (opening it as a new, untitled document), else the desktop's handler for RTF files. The file name
// goes after it. Empty when there is none.
QStringList wordProcessorCommand();

// A file name made of a law's title (blanks already trimmed) and `extension`: "/" becomes "／" and
// control characters "_", so that the name names a file in the folder chosen; cut on a character
// boundary to 255 bytes of UTF-8 with the extension kept at the end.
QString safeFileName(const QString& title, const QString& extension);
// The name "保存WORD" proposes: safeFileName with ".doc".
QString wordFileName(const QString& title);

} // namespace law::reader
