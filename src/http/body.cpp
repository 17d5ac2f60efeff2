// The body step of a POST: the bytes that Content-Length delimits, up to the
// body limit, read as one JSON object.
#include <exception>
#include <stdexcept>
#include <string>

#include "common/values.h"
#include "http/handler.h"
#include "http/texts.h"

namespace http {
namespace {

using common::Text;
using common::Value;

std::string_view kind_name(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return "a boolean";
    case Value::Kind::integer:
    case Value::Kind::number:
      return "a number";
    case Value::Kind::string:
      return "a string";
    case Value::Kind::array:
      return "an array";
    case Value::Kind::object:
      return "an object";
  }
  return "a value";
}

}  // namespace

ReceivedBytes Handler::_read_body() {
  const std::optional<std::string_view> field = header("Content-Length");
  if (!field) return {};
  const Text text = common::latin1_to_text(*field);
  if (common::trim(text).empty()) return {};
  const common::BigInt announced = common::read_integer(text);
  if (announced.is_negative() || announced.is_zero()) return {};
  const std::size_t length = announced.in_range(0, static_cast<std::int64_t>(agent_.max_body_bytes))
                                 ? static_cast<std::size_t>(*announced.to_int64())
                                 : agent_.max_body_bytes;
  return rfile_.read(length);
}

Value Handler::_parse_payload() {
  const ReceivedBytes body = _read_body();
  if (body.empty()) return Value::object({});
  // The reader decodes as it goes: the body is not copied before it is read.
  return common::parse_json(body.view());
}

std::optional<Value> Handler::_print_request(Form form) {
  try {
    Value payload = _parse_payload();
    if (!payload.is(Value::Kind::object)) {
      // Only an object can carry ip, port and zpl.
      throw std::runtime_error("expected a JSON object, got " +
                               std::string(kind_name(payload.kind())));
    }
    return payload;
  } catch (const std::exception& failure) {
    Text text(texts::INVALID_JSON);
    text += describe(failure);
    if (form == Form::json) {
      _send_json(400, Value::object({{"ok", Value::boolean(false)}, {"error", Value::string(text)}}));
    } else {
      _send(400, text);
    }
    return std::nullopt;
  }
}

}  // namespace http
