// The tuner's text protocol: a command is ASCII text ended by CR; the reply is text that ends at
// the first CR whose two preceding bytes are "OK".
#pragma once

#include "CommPort/CCommPort.h"

namespace varnel {

// A reply is given up when a read comes while this many reads in a row brought no byte.
constexpr int kIdleReadLimit = 6;
// How long a silent tuner holds one exchange, in seconds: the idle reads and the read that gives
// up after them, each waiting kReadMsPerByte for its one byte.
constexpr int kReplySeconds = (kIdleReadLimit + 1) * static_cast<int>(kReadMsPerByte) / 1000;
// NUL bytes dropped in a row (since the last byte kept) before further NULs count as empty reads:
// a line that sends nothing but NULs (a break on the line, say) would otherwise keep the read
// going for ever. Only a run counts, so a long reply with NULs spread through it is read whole
// however many it carries; four times a whole reply (1024 bytes), so that no run inside a reply
// comes near it.
constexpr int kNulReadLimit = 4096;

// The remote-control key for a channel selector: 1 ... 12 give keys 8 ... 19, channel up 23,
// channel down 26, terrestrial network 5, BS network 2. False for any other selector.
bool RemoteKeyForSelector(int selector, unsigned short* key);

// The command steps of VARNEL_SetPower and VARNEL_SetChannel on an open port, with their results.
// A power switch counts as done whether the tuner answered or not: always 0.
int SwitchPower(CCommPort& port, int on);
// The key for the selector: 0, or -5 for a selector that has none or a key the tuner did not take.
int SelectChannel(CCommPort& port, int selector);

}  // namespace varnel
