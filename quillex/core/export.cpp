/*
 * Exported entry point: installs the web view maker for embedded windows, then builds the core and
 * returns whatever the core's creation returns.
 */
#include "quillex/core/interfaces.h"
#include "quillex/core/kestro_core.h"
#include "quillex/richedit/embedded_windows.h"
#include "quillex/web/html_browse_view.h"

extern "C" __attribute__((visibility("default"))) HRESULT CreateKestroCore(const KestroHostRecord* record,
                                                                           IKestroCore** out) {
    CEmbeddedWindows::SetWebViewMaker(&quillex::CreateHtmlBrowseView);
    return CKestroCore::Create(record, out);
}
