#pragma once

#include "platform/com/com.h"
#include "quillex/core/interfaces.h"

#include <QPlainTextEdit>
#include <QPointer>

#include <string>

// The plain edit the user types the next message into. Line breaks count as two characters
// against the limit, as the window text holds them as "\r\n".
class InputEdit : public QPlainTextEdit {
public:
    explicit InputEdit(QWidget* parent = nullptr);

    int textLimit() const { return m_limit; }
    void setTextLimit(int limit) { m_limit = limit; }
    // The text as the window holds it: line breaks as "\r\n".
    QString windowText() const;
    // Sets the whole text; the limit applies only to what the user types or pastes.
    void setWindowText(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void insertFromMimeData(const QMimeData* source) override;
    void inputMethodEvent(QInputMethodEvent* e) override;

private:
    // How many characters of `insert` fit in place of the current selection.
    int room() const;
    QString fitted(const QString& insert) const;

    int m_limit = 0x7FFFFFFF;
};

class CInputBox final : public platform::RefCounted<IInputBox> {
public:
    static constexpr int kTextLimit = 500;
    static constexpr int kControlId = 938;

    CInputBox();
    ~CInputBox() override;
    CInputBox(const CInputBox&) = delete;
    CInputBox& operator=(const CInputBox&) = delete;

    // Keeps the host (one reference) and creates the edit window as a child of the host window.
    HRESULT Initialize(IKestroHost* host);
    InputEdit* Edit() const { return m_edit.data(); }

    HRESULT QueryInterface(REFIID iid, void** out) override;

    HWND GetWindow() override;
    HRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    HRESULT GetText(IOutString* out) override;
    HRESULT GetTextPacket(uint8_t* destination, uint32_t* size) override;
    HRESULT SetText(const char* text) override;
    HRESULT SetReadOnly(int32_t readOnly) override;

private:
    QPointer<InputEdit> m_edit;
    HWND m_hwnd = nullptr;
    IKestroHost* m_host = nullptr;
};
