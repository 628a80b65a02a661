#pragma once

// Message packets between two chat partners: a text (type 1), a picture message (type 2) or a
// list of control items (type 3). Integers are most significant byte first.

#include "platform/com/com.h"

#include <cstddef>
#include <cstdint>

class CKestroCore;
class CMessageView;

namespace quillex {

inline constexpr uint32_t kPeerTextColour = 0xFF0000;
inline constexpr uint32_t kOwnTextColour = 0x408000;
inline constexpr uint32_t kWarningColour = 0x0000FF;

// Acts on one packet of `size` bytes; nothing outside them is read. The result is what the
// packet's type gives: 1 for a type this component does not know.
HRESULT DispatchPacket(const uint8_t* data, size_t size, CKestroCore* core, int32_t fromSelf);

// The notice for something this component does not know, at most once per prompt interval of the
// core's settings and only when they ask for it.
void ShowVersionNotice(CKestroCore* core, CMessageView* view);

// Milliseconds since the system started, as a 32-bit count that wraps.
uint32_t TickCount();
// The tick of the last version notice, shared by every core of the process (0: none yet).
uint32_t& LastNoticeTick();

} // namespace quillex
