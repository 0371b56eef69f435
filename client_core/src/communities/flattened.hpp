#pragma once

/// Reading of the records whose parts put their keys into the record's own
/// object (a room with its layout and configuration, a community with its
/// profile): the own keys are read during the scan, every other member is
/// kept for the parts, which are read once the object has ended.

#include "veska/protocol/json.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::client_core::detail {

/// Reads the object's own keys with the fields of `own` into `record`, keeps
/// every other member in `kept` in document order, then checks the required
/// own keys. A value that is not an object fails with "invalid type: …,
/// expected struct T".
bool read_own_keys(protocol::json::TextReader& r, const protocol::json::RecordDesc& own, void* record,
                   protocol::json::Value& kept);

/// The same for an object already collected by the caller; every error
/// carries `location`.
bool read_own_keys(const protocol::json::Value& object, protocol::json::Location location,
                   const protocol::json::RecordDesc& own, void* record, protocol::json::Value& kept,
                   protocol::json::ReadError& error);

/// Reads one part from the kept members; its errors carry the place where
/// the object ended.
bool read_part(protocol::json::TextReader& r, const protocol::json::Value& kept,
               const protocol::json::RecordDesc& part, void* record);

}  // namespace veska::client_core::detail
