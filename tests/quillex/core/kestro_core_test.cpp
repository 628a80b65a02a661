/*
 * Tests the component core against a FakeHost through its reference-counted interfaces. It covers
 * creation and its failures, reference counts, QueryInterface answers, routing of host messages by
 * core and view, forwarding of link commands and packets, default settings, refusal of null
 * pointers, and Close. The fixture creates the core and fetches its view and input box in SetUp,
 * and releases all three in TearDown. TearDown then checks that the host's count is back to the 1
 * it started with, so any reference the component kept fails every test.
 */
#include "quillex/core/kestro_core.h"
#include "quillex/core/message_view.h"

#include "netmule/netmule.h"
#include "tests/quillex/core/fake_host.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// {00000000-1111-2222-3333-444455556666}
constexpr IID IID_Unknown = {0x00000000, 0x1111, 0x2222, {0x33, 0x33, 0x44, 0x44, 0x55, 0x55, 0x66, 0x66}};

// Three passes of the event loop let messages posted by the component, and events it queued, run
// before checks.
void pump() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

class KestroCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Create takes over one reference to the host rather than adding its own, so this AddRef
        // stands for it.
        host.AddRef(); // the reference handed over to the core
        KestroHostRecord record{0x1234, &host};
        ASSERT_EQ(S_OK, CKestroCore::Create(&record, &core));
        ASSERT_EQ(S_OK, core->GetView(&view));
        ASSERT_EQ(S_OK, core->GetInput(&input));
    }
    void TearDown() override {
        if (view != nullptr)
            view->Release();
        if (input != nullptr)
            input->Release();
        if (core != nullptr) {
            // The view and input box are released first, so this release of the core has to bring
            // its count to 0.
            EXPECT_EQ(0u, core->Release());
        }
        pump();
        EXPECT_EQ(1u, host.refs.value()); // every reference the component took is back
    }
    CMessageView* messageView() { return static_cast<CMessageView*>(view); }

    FakeHost host;
    IKestroCore* core = nullptr;
    IMessageView* view = nullptr;
    IInputBox* input = nullptr;
};

// AddRef and Release return the new count. The host count of 4 is the initial 1 plus the three the
// comment lists.
TEST_F(KestroCoreTest, ReferenceCountsAfterCreateAndGetView) {
    EXPECT_EQ(2u, core->AddRef());
    EXPECT_EQ(1u, core->Release());
    // the handed-over reference, one for the input box, one for the view
    EXPECT_EQ(4u, host.refs.value());

    IMessageView* again = nullptr;
    ASSERT_EQ(S_OK, core->GetView(&again));
    // GetView hands out the same object each time and adds a reference. The fourth reference seen
    // next comes from the core, the fixture and this call.
    EXPECT_EQ(view, again);
    // the core's, the fixture's and this one
    EXPECT_EQ(4u, view->AddRef());
    view->Release();
    again->Release();

    EXPECT_EQ(host.hwnd, platform::GetParent(view->GetWindow()));
    EXPECT_EQ(host.hwnd, platform::GetParent(input->GetWindow()));
    // The component asks for the app folder once and the component folder twice. It uses the
    // component folder as the picture library folder.
    EXPECT_EQ(1, host.appFolderCalls);
    EXPECT_EQ(2, host.componentFolderCalls);
    EXPECT_EQ("/component", messageView()->RichEdit().PictureLibraryFolder());
    // The view window's user data holds that window's own handle.
    EXPECT_EQ(reinterpret_cast<intptr_t>(view->GetWindow()), platform::GetWindowUserData(view->GetWindow()));
}

TEST_F(KestroCoreTest, QueryInterfaceAnswersFromEachTable) {
    struct Case {
        IUnknown* object;
        const IID* iid;
        HRESULT result;
        void* expected;
    };
    auto* writer = static_cast<IMessageWriter*>(messageView());
    const Case cases[] = {
        {core, &IID_IKestroCore, S_OK, core},
        {core, &IID_IUnknown, S_OK, core},
        {core, &IID_IMessageView, E_NOINTERFACE, nullptr},
        {view, &IID_IMessageView, S_OK, view},
        {view, &IID_IMessageWriter, S_OK, writer},
        {view, &IID_IUnknown, S_OK, view},
        {writer, &IID_IUnknown, S_OK, view}, // IUnknown is always the first table
        {view, &IID_IInputBox, E_NOINTERFACE, nullptr},
        {input, &IID_IInputBox, S_OK, input},
        {input, &IID_IUnknown, S_OK, input},
        {input, &IID_Unknown, E_NOINTERFACE, nullptr},
        {core, &IID_Unknown, E_NOINTERFACE, nullptr},
    };
    // `out` starts as 0x1 so that a failed query is seen to write null. `before` reads the count
    // through an AddRef/Release pair. A successful query adds one reference, so the next AddRef
    // returns before + 2. A null out pointer always gives E_POINTER.
    for (const Case& c : cases) {
        void* out = reinterpret_cast<void*>(0x1);
        uint32_t before = c.object->AddRef() - 1;
        c.object->Release();
        EXPECT_EQ(c.result, c.object->QueryInterface(*c.iid, &out)) << platform::guidToString(*c.iid);
        EXPECT_EQ(c.expected, out);
        if (out != nullptr) {
            EXPECT_EQ(before + 2, c.object->AddRef()); // one added by the query
            c.object->Release();
            static_cast<IUnknown*>(out)->Release();
        }
        EXPECT_EQ(E_POINTER, c.object->QueryInterface(*c.iid, nullptr));
    }
}

// View and core must answer every message alike. WM_COMMAND is matched on the low word of wParam
// only: 40099 with a high word of 1 is still handled, while 59 is not.
TEST_F(KestroCoreTest, RoutingTable) {
    struct Case {
        UINT message;
        WPARAM wParam;
        HRESULT result;
    };
    const Case cases[] = {
        {WM_KX_LINK_CLICK, 0, S_FALSE},           // no range record: not handled
        {WM_COMMAND, MAKEWPARAM(40099, 0), S_OK}, // cancelling a picture download
        {WM_COMMAND, MAKEWPARAM(40099, 1), S_OK}, // only the low word counts
        {WM_COMMAND, 59, S_FALSE},
        {WM_SIZE, 0, S_FALSE},
        {WM_MOVE, 0, S_FALSE},
        {WM_KX_SCROLL_BOTTOM, 0, S_OK},
        {WM_KX_PACKET, 0, S_OK},       // null buffer: nothing to do
        {WM_KX_LINK_TEXT, 0, S_FALSE}, // null text
        {WM_KX_SETTINGS_CHANGED, 0, S_FALSE},
        {0x9999, 0, S_FALSE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, view->ProcessMessage(c.message, c.wParam, 0)) << c.message;
        EXPECT_EQ(c.result, core->ProcessMessage(c.message, c.wParam, 0)) << c.message;
    }
    // The input box does not handle the scroll message, and the core's Reserved method is not
    // implemented.
    EXPECT_EQ(S_FALSE, input->ProcessMessage(WM_KX_SCROLL_BOTTOM, 0, 0));
    EXPECT_EQ(E_NOTIMPL, core->Reserved(nullptr));
}

TEST_F(KestroCoreTest, SizePostsScrollToBottomToTheHostWindow) {
    host.received.clear();
    // WM_SIZE reports S_FALSE, yet it posts WM_KX_SCROLL_BOTTOM with zero parameters to the host
    // window. That post arrives only at `pump`.
    EXPECT_EQ(S_FALSE, core->ProcessMessage(WM_SIZE, 0, 0));
    EXPECT_TRUE(host.received.empty()); // posted, not sent
    pump();
    ASSERT_EQ(1u, host.received.size());
    EXPECT_EQ(WM_KX_SCROLL_BOTTOM, host.received[0].message);
    EXPECT_EQ(0u, host.received[0].wParam);
    EXPECT_EQ(0, host.received[0].lParam);
}

TEST_F(KestroCoreTest, ImPrefixInAnyCaseReachesTheHost) {
    struct Case {
        const char* text;
        const char* command; // null: the host hears nothing
    };
    const Case cases[] = {
        {"HTTP://KESTRO/IM?cmd=1", "cmd=1"},
        {"http://kestro/im?Cmd=A&b=C", "Cmd=A&b=C"},
        {"http://kestro/im?", ""},
        {"http://kestro/im!cmd=1", nullptr},
        {"http://kestro/im", nullptr},
        {"http://kestro/i", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        host.imCommands.clear();
        int32_t flag = 0;
        EXPECT_EQ(S_FALSE, core->ProcessMessage(WM_KX_LINK_TEXT, reinterpret_cast<WPARAM>(c.text),
                                                reinterpret_cast<LPARAM>(&flag)))
            << c.text;
        if (c.command != nullptr) {
            ASSERT_EQ(1u, host.imCommands.size()) << c.text;
            EXPECT_EQ(c.command, host.imCommands[0]);
            EXPECT_EQ(1, flag);
        } else {
            EXPECT_TRUE(host.imCommands.empty()) << c.text;
            EXPECT_EQ(0, flag);
        }
    }
    // no flag to set: the command still reaches the host
    host.imCommands.clear();
    // With a null lParam there is no flag to write, but the command is forwarded all the same.
    EXPECT_EQ(S_FALSE, core->ProcessMessage(WM_KX_LINK_TEXT, reinterpret_cast<WPARAM>("http://kestro/im?x"), 0));
    EXPECT_EQ(std::vector<std::string>{"x"}, host.imCommands);
}

TEST_F(KestroCoreTest, PacketMessageReleasesTheBufferOnce) {
    INetBuffer* buffer = nullptr;
    ASSERT_EQ(S_OK, CreateBuffer(&buffer));
    const uint8_t packet[] = {0x00, 0x07, 0x01};
    buffer->AppendBytes(packet, sizeof packet);
    // After processing, AddRef returning 2 shows that the receiver released exactly this extra
    // reference. Only the creation reference remains, so the final Release returns 0.
    buffer->AddRef(); // the poster's reference, balanced by the receiver
    EXPECT_EQ(S_OK, core->ProcessMessage(WM_KX_PACKET, reinterpret_cast<WPARAM>(buffer), 0));
    EXPECT_EQ(2u, buffer->AddRef());
    buffer->Release();
    EXPECT_EQ(0u, buffer->Release());
}

// GetSettings returns the same shared record each time, so a write through one pointer is seen by
// later calls.
TEST_F(KestroCoreTest, SettingsStartWithTheirDefaultsAndAreShared) {
    KestroSettings* settings = core->GetSettings();
    ASSERT_NE(nullptr, settings);
    EXPECT_EQ(0, settings->style);
    EXPECT_EQ(0, settings->promptverlow);
    EXPECT_EQ(600000, settings->perpromptverlowtime);
    EXPECT_EQ(1, settings->hideunknown);
    settings->style = 1;
    EXPECT_EQ(1, core->GetSettings()->style);
}

// Null out parameters give E_POINTER, while ApplyPacket and AddPictureMessage with null input give
// E_FAIL.
TEST_F(KestroCoreTest, NullPointersAreRefused) {
    EXPECT_EQ(E_POINTER, core->GetView(nullptr));
    EXPECT_EQ(E_POINTER, core->GetInput(nullptr));
    EXPECT_EQ(E_FAIL, view->ApplyPacket(nullptr, 0));
    EXPECT_EQ(E_POINTER, view->OpenWebUrl(nullptr));
    auto* writer = static_cast<IMessageWriter*>(messageView());
    EXPECT_EQ(E_POINTER, writer->AddMessage(nullptr, 0, 0, 1));
    EXPECT_EQ(E_FAIL, writer->AddPictureMessage(nullptr));
    EXPECT_EQ(E_POINTER, writer->ShowTip(nullptr, 0));
    EXPECT_EQ(E_POINTER, input->GetText(nullptr));
    EXPECT_EQ(E_POINTER, input->GetTextPacket(nullptr, nullptr));
    EXPECT_EQ(E_POINTER, input->SetText(nullptr));
}

TEST_F(KestroCoreTest, NotifyReachesTheHost) {
    EXPECT_EQ(S_OK, view->Notify());
    EXPECT_EQ(1, host.notifications);
}

// A final argument of 1 marks the message as the user's own, so the header line starts with "\r"
// and the self nick "me".
TEST_F(KestroCoreTest, OwnMessageShowsHeaderAndText) {
    auto* writer = static_cast<IMessageWriter*>(messageView());
    ASSERT_EQ(S_OK, writer->AddMessage("hello", 5, 0x408000, 1));
    QString text = messageView()->RichEdit().Control()->plainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("\rme "))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("hello"))) << text.toStdString();
}

// After Close, the view window is destroyed, messages handled before now give S_FALSE, and GetView
// and GetInput fail while writing null. Close can be called again, and the writer refuses new
// messages.
TEST_F(KestroCoreTest, CloseEndsMessageProcessingAndTheViewWindow) {
    HWND richEdit = view->GetWindow();
    ASSERT_TRUE(platform::IsWindow(richEdit));
    EXPECT_EQ(S_OK, core->Close());
    EXPECT_FALSE(platform::IsWindow(richEdit));
    EXPECT_EQ(nullptr, view->GetWindow());

    for (UINT message : {WM_KX_SCROLL_BOTTOM, WM_KX_PACKET, WM_SIZE, UINT(WM_COMMAND)}) {
        // 40099 alone is MAKEWPARAM(40099, 0), the value the routing test handles.
        WPARAM w = message == WM_COMMAND ? 40099 : 0;
        EXPECT_EQ(S_FALSE, core->ProcessMessage(message, w, 0)) << message;
        EXPECT_EQ(S_FALSE, view->ProcessMessage(message, w, 0)) << message; // the host's own reference
    }
    IMessageView* none = reinterpret_cast<IMessageView*>(0x1);
    EXPECT_EQ(E_FAIL, core->GetView(&none));
    EXPECT_EQ(nullptr, none);
    IInputBox* noInput = reinterpret_cast<IInputBox*>(0x1);
    EXPECT_EQ(E_FAIL, core->GetInput(&noInput));
    EXPECT_EQ(nullptr, noInput);

    EXPECT_EQ(S_OK, core->Close()); // nothing left to close
    EXPECT_EQ(S_OK, view->Close());
    EXPECT_EQ(E_FAIL, static_cast<IMessageWriter*>(messageView())->AddMessage("late", 4, 0, 1));
}

// A null host or a null record gives E_FAIL without touching `out`. A null `out` gives E_POINTER
// before the handed reference is taken over, so the test releases that reference itself.
TEST(KestroCoreCreate, RefusesAMissingHostWithoutWritingTheOutPointer) {
    IKestroCore* out = reinterpret_cast<IKestroCore*>(0x1);
    KestroHostRecord record{7, nullptr};
    EXPECT_EQ(E_FAIL, CKestroCore::Create(&record, &out));
    EXPECT_EQ(reinterpret_cast<IKestroCore*>(0x1), out);
    EXPECT_EQ(E_FAIL, CKestroCore::Create(nullptr, &out));
    EXPECT_EQ(reinterpret_cast<IKestroCore*>(0x1), out);

    FakeHost host;
    host.AddRef();
    record.host = &host;
    EXPECT_EQ(E_POINTER, CKestroCore::Create(&record, nullptr));
    host.Release();
    EXPECT_EQ(1u, host.refs.value());
}

// With no host window, Create fails after taking over the handed reference and releases it, so the
// count drops to 1 without the test releasing anything.
TEST(KestroCoreCreate, AHostWithoutWindowFailsAndTheHandedReferenceIsReleased) {
    FakeHost host;
    host.noWindow = true;
    host.AddRef();
    KestroHostRecord record{0, &host};
    IKestroCore* out = reinterpret_cast<IKestroCore*>(0x1);
    EXPECT_EQ(E_FAIL, CKestroCore::Create(&record, &out));
    EXPECT_EQ(reinterpret_cast<IKestroCore*>(0x1), out);
    EXPECT_EQ(1u, host.refs.value()); // the half-built core gave back what it took over
}

} // namespace
