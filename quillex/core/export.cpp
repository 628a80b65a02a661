#include "quillex/core/interfaces.h"
#include "quillex/core/kestro_core.h"

extern "C" __attribute__((visibility("default"))) HRESULT CreateKestroCore(const KestroHostRecord* record,
                                                                           IKestroCore** out) {
    return CKestroCore::Create(record, out);
}
