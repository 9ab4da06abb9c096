// Framing shared by the client and the server: every payload on the TCP stream follows a 2-byte
// big-endian length, nothing else. Kept free of socket headers so any transport can use it.
#pragma once

#include "base/base.h"

constexpr u16 NET_PORT = 7777;
constexpr u32 FRAME_LENGTH_BYTES = 2;
// The largest payload a 16-bit length can announce; also the receive buffer's size.
constexpr u32 MAX_PAYLOAD_LEN = 65535;
// The largest datagram we read, and the largest payload kept inline in an outgoing message.
constexpr u32 UDP_MAX_MESSAGE_LEN = 508;

inline void frameLengthWrite(u8 *out, u16 length) {
    out[0] = (u8)(length >> 8);
    out[1] = (u8)(length & 0xFF);
}

inline u16 frameLengthRead(const u8 *in) {
    return (u16)(((u16)in[0] << 8) | in[1]);
}
