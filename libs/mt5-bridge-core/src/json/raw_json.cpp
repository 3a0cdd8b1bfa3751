#include "mt5_bridge_core/json/raw_json.hpp"

#include "mt5_bridge_core/json/reader.hpp"

namespace mt5_bridge_core::json {

Result<RawJson> RawJson::read(Value v) { return RawJson{simdjson::minify(v.raw())}; }

}  // namespace mt5_bridge_core::json
