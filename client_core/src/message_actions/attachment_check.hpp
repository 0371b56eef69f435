#pragma once

#include "veska/client_core/dm/attachment.hpp"

namespace veska::client_core::message_actions {

/// The checks every attachment record received from the service must pass
/// before its size, name or digest is used: size at most 1 GiB (never
/// negative), a plain file name of 1 to 240 bytes, a 64-digit hexadecimal
/// digest, a voice waveform of 48 samples only on a voice file, and an
/// inline image only with a thumbnail.
bool attachment_is_valid(const Attachment& attachment);

}  // namespace veska::client_core::message_actions
