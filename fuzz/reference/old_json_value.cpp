// JSON values: construction, access, comparison and destruction.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "reference/old_json.h"

namespace reference {

Value Value::boolean(bool b) {
  Value v;
  v.data_ = b;
  return v;
}

Value Value::integer(BigInt i) {
  Value v;
  v.data_ = std::move(i);
  return v;
}

Value Value::number(double d) {
  Value v;
  v.data_ = d;
  return v;
}

Value Value::string(Text s) {
  Value v;
  v.data_ = std::move(s);
  return v;
}

Value Value::array(Array items) {
  Value v;
  v.data_ = std::move(items);
  return v;
}

Value Value::object(Object members) {
  Value v;
  v.data_ = std::move(members);
  return v;
}

Value::~Value() {
  const auto has_children = [](const Value& v) {
    const auto* items = std::get_if<Array>(&v.data_);
    const auto* members = std::get_if<Object>(&v.data_);
    return (items != nullptr && !items->empty()) || (members != nullptr && !members->empty());
  };
  if (!has_children(*this)) return;
  // Every value moved to `pending` is emptied before it is destroyed, so
  // no destructor below this one goes deeper than one level.
  std::vector<Value> pending;
  const auto take_children = [&](Value& v) {
    if (auto* items = std::get_if<Array>(&v.data_)) {
      for (Value& item : *items) {
        if (has_children(item)) pending.push_back(std::move(item));
      }
      items->clear();
    } else if (auto* members = std::get_if<Object>(&v.data_)) {
      for (Member& m : *members) {
        if (has_children(m.second)) pending.push_back(std::move(m.second));
      }
      members->clear();
    }
  };
  take_children(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    take_children(v);
  }
}

Value::Kind Value::kind() const { return static_cast<Kind>(data_.index()); }

bool Value::as_bool() const { return std::get<bool>(data_); }
const BigInt& Value::as_integer() const { return std::get<BigInt>(data_); }
double Value::as_number() const { return std::get<double>(data_); }
const Text& Value::as_string() const { return std::get<Text>(data_); }
const Array& Value::as_array() const { return std::get<Array>(data_); }
const Object& Value::as_object() const { return std::get<Object>(data_); }

const Value* Value::find(TextView name) const {
  const auto* members = std::get_if<Object>(&data_);
  if (members == nullptr) return nullptr;
  for (const Member& m : *members) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

// Walks both trees with a stack of its own, so nesting costs no machine stack.
bool operator==(const Value& a, const Value& b) {
  std::vector<std::pair<const Value*, const Value*>> pending{{&a, &b}};
  while (!pending.empty()) {
    const auto [x, y] = pending.back();
    pending.pop_back();
    if (x->kind() != y->kind()) return false;
    switch (x->kind()) {
      case Value::Kind::null:
        break;
      case Value::Kind::boolean:
        if (x->as_bool() != y->as_bool()) return false;
        break;
      case Value::Kind::integer:
        if (x->as_integer() != y->as_integer()) return false;
        break;
      case Value::Kind::number:
        if (!(x->as_number() == y->as_number())) return false;  // NaN differs from itself
        break;
      case Value::Kind::string:
        if (x->as_string() != y->as_string()) return false;
        break;
      case Value::Kind::array: {
        const Array& xs = x->as_array();
        const Array& ys = y->as_array();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) pending.emplace_back(&xs[i], &ys[i]);
        break;
      }
      case Value::Kind::object: {
        const Object& xs = x->as_object();
        const Object& ys = y->as_object();
        if (xs.size() != ys.size()) return false;
        for (std::size_t i = 0; i < xs.size(); ++i) {
          if (xs[i].first != ys[i].first) return false;
          pending.emplace_back(&xs[i].second, &ys[i].second);
        }
        break;
      }
    }
  }
  return true;
}

}  // namespace reference
