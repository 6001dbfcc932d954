// The description of the protocol domains this build serves, compressed into the executable at
// build time (tools/inspector_protocol.py): a 3-byte big-endian length of the JSON text, then
// the zlib stream of that text.
#ifndef SRC_INSPECTOR_PROTOCOL_JSON_H_
#define SRC_INSPECTOR_PROTOCOL_JSON_H_

#include <cstddef>
#include <cstdint>

namespace zelk {
namespace inspector {

extern const uint8_t PROTOCOL_JSON[];
extern const size_t PROTOCOL_JSON_LENGTH;

}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_PROTOCOL_JSON_H_
