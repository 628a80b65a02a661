/*
 * InputEdit is a plain-text edit that measures its content as a Windows edit control would, with
 * each line break counted as two characters, and cuts typed, pasted or input-method text to what
 * still fits under its limit. CInputBox is the COM-facing box around it. Initialize creates the
 * edit as a child of the host's window and registers it to get a handle. The text is read and
 * written as GBK bytes, and GetTextPacket wraps GetText's bytes in a length-prefixed packet. The
 * destructor releases the host and defers deleting the edit.
 */
#include "quillex/ui/input_box.h"

#include "netmule/netmule.h"
#include "platform/gbk/gbk.h"
#include "quillex/markup/attributes.h"

#include <QFont>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>

#include <cstring>
#include <new>

namespace {

// Each break counts twice because it stands for "\r\n": "ab\ncd" has 5 characters and 1 break, so
// its length is 6.
int windowLength(const QString& text) {
    return static_cast<int>(text.size() + text.count(QChar('\n')));
}

} // namespace

InputEdit::InputEdit(QWidget* parent) : QPlainTextEdit(parent) {
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
}

QString InputEdit::windowText() const {
    QString text = toPlainText();
    text.replace(QChar('\n'), QStringLiteral("\r\n"));
    return text;
}

void InputEdit::setWindowText(const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    setPlainText(plain);
}

// The selection counts as free because typing replaces it. With limit 10, text "abc\n" (length 5)
// and "c" selected (length 1), 4 is used and room is 6.
int InputEdit::room() const {
    QTextCursor c = textCursor();
    QString selected = c.selectedText();
    selected.replace(QChar::ParagraphSeparator, QChar('\n'));
    int used = windowLength(toPlainText()) - windowLength(selected);
    return m_limit - used;
}

// The result is the longest prefix that fits, with a break costing 2. It stops at the first
// character that does not fit instead of skipping over it.
QString InputEdit::fitted(const QString& insert) const {
    int left = room();
    QString out;
    for (QChar ch : insert) {
        int cost = ch == QChar('\n') ? 2 : 1;
        if (cost > left)
            break;
        left -= cost;
        out.append(ch);
    }
    // never leave half of a surrogate pair behind
    if (!out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    return out;
}

void InputEdit::keyPressEvent(QKeyEvent* e) {
    QString typed = e->text();
    bool isBreak = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
    if (isBreak)
        typed = QStringLiteral("\n");
    // Only printable text and breaks are checked, so Backspace, arrows and shortcuts always reach
    // the base class. A keystroke that does not fit whole is dropped whole.
    bool inserts = isBreak || (!typed.isEmpty() && typed.at(0).isPrint());
    if (inserts && !isReadOnly() && fitted(typed).size() < typed.size())
        return; // the edit refuses what does not fit
    if (isBreak && !isReadOnly()) {
        // with any modifier a plain line break, never a line separator inside the paragraph
        textCursor().insertText(QStringLiteral("\n"));
        ensureCursorVisible();
        return;
    }
    QPlainTextEdit::keyPressEvent(e);
}

// Lone CR and CRLF are both turned into LF first, so every pasted break costs exactly 2 in fitted.
// Whatever does not fit is dropped silently.
void InputEdit::insertFromMimeData(const QMimeData* source) {
    if (source == nullptr || !source->hasText())
        return;
    QString text = source->text();
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QChar('\r'), QChar('\n'));
    textCursor().insertText(fitted(text));
    ensureCursorVisible();
}

void InputEdit::inputMethodEvent(QInputMethodEvent* e) {
    if (!e->commitString().isEmpty()) {
        QString fit = fitted(e->commitString());
        // The event is rebuilt with the same preedit text and replacement range; only the
        // committed string is shortened.
        if (fit.size() < e->commitString().size()) {
            QInputMethodEvent cut(e->preeditString(), e->attributes());
            cut.setCommitString(fit, e->replacementStart(), e->replacementLength());
            QPlainTextEdit::inputMethodEvent(&cut);
            return;
        }
    }
    QPlainTextEdit::inputMethodEvent(e);
}

CInputBox::CInputBox() = default;

CInputBox::~CInputBox() {
    if (m_host != nullptr)
        m_host->Release();
    if (!m_edit.isNull()) {
        // The box may be released from inside one of its own events (Enter that closes the chat).
        platform::UnregisterWindow(m_hwnd);
        m_edit->hide();
        m_edit->deleteLater();
    }
}

HRESULT CInputBox::Initialize(IKestroHost* host) {
    if (host == nullptr)
        return E_FAIL;
    // The reference is taken before the parent check, so an early E_FAIL still leaves it for the
    // destructor to release.
    host->AddRef();
    m_host = host;
    QWidget* parent = platform::WidgetFromHandle(host->GetHostWindow());
    if (parent == nullptr)
        return E_FAIL;
    auto* edit = new InputEdit(parent);
    edit->setObjectName(QStringLiteral("InputBox%1").arg(kControlId));
    edit->setGeometry(0, 0, 0, 0);
    edit->setFont(QFont(QStringLiteral("宋体"), 9));
    edit->setTextLimit(kTextLimit);
    edit->show();
    m_edit = edit;
    m_hwnd = platform::RegisterWindow(edit);
    return S_OK;
}

HRESULT CInputBox::QueryInterface(REFIID iid, void** out) {
    const platform::InterfaceEntry table[] = {{&IID_IInputBox, this}};
    return platform::queryFromTable(iid, out, table);
}

HWND CInputBox::GetWindow() {
    return m_edit.isNull() ? nullptr : m_hwnd;
}

// No message is handled here; every call answers S_FALSE.
HRESULT CInputBox::ProcessMessage(UINT, WPARAM, LPARAM) {
    return S_FALSE;
}

HRESULT CInputBox::GetText(IOutString* out) {
    if (out == nullptr)
        return E_POINTER;
    if (m_edit.isNull())
        return E_FAIL;
    QByteArray gbk = platform::toGbk(m_edit->windowText());
    out->Set(gbk.constData(), static_cast<uint32_t>(gbk.size()));
    return S_OK;
}

// With a null destination, only the needed length is written to *size. If *size is too small, the
// result is E_FAIL and nothing is copied. The packet holds a 16-bit 1, a 16-bit length, then the
// bytes, so "abc" gives 7 bytes.
HRESULT CInputBox::GetTextPacket(uint8_t* destination, uint32_t* size) {
    if (size == nullptr)
        return E_POINTER;
    platform::OutString text;
    HRESULT hr = GetText(&text);
    if (Failed(hr))
        return hr;
    INetBuffer* buffer = nullptr;
    if (Failed(CreateBuffer(&buffer)) || buffer == nullptr)
        return E_FAIL;

    // The length field has 16 bits: a longer text (only SetText can make one) is cut at a
    // character boundary so that the packet stays well formed.
    std::string bytes = text.str();
    if (bytes.size() > 0xFFFF) {
        // The cut moves two bytes at a lead byte so that no double-byte character is split. It
        // ends at 65535, or at 65534 when the next character would cross that point.
        size_t cut = 0;
        while (cut < bytes.size()) {
            size_t step = platform::isGbkLeadByte(static_cast<unsigned char>(bytes[cut])) ? 2 : 1;
            if (cut + step > 0xFFFF)
                break;
            cut += step;
        }
        bytes.resize(cut);
    }
    buffer->AppendUInt16(1);
    buffer->AppendUInt16(static_cast<uint16_t>(bytes.size()));
    buffer->AppendBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));

    uint32_t length = buffer->Size();
    if (destination == nullptr) {
        *size = length;
        hr = S_OK;
    } else if (*size < length) {
        hr = E_FAIL;
    } else {
        std::memcpy(destination, buffer->Data(), length);
        hr = S_OK;
    }
    buffer->Release();
    return hr;
}

// The text goes through setWindowText, not fitted, so it is not held to the typing limit. Its CRLF
// pairs become single breaks.
HRESULT CInputBox::SetText(const char* text) {
    if (text == nullptr)
        return E_POINTER;
    if (m_edit.isNull())
        return E_FAIL;
    std::string value(text);
    quillex::UnescapeBrackets(value);
    m_edit->setWindowText(platform::fromGbk(value));
    return S_OK;
}

HRESULT CInputBox::SetReadOnly(int32_t readOnly) {
    if (m_edit.isNull())
        return E_FAIL;
    m_edit->setReadOnly(readOnly != 0);
    return S_OK;
}
