/*
 * Builds values whose lists, maps and records sit behind shared pointers to const, and finds a
 * record's field by linear scan, so the first of two equal names wins.
 */
#include "platform/template/template.h"

namespace platform::tmpl {

Value::Value(List items) : data_(std::make_shared<const List>(std::move(items))) {}

Value::Value(Map entries) : data_(std::make_shared<const Map>(std::move(entries))) {}

Value Value::MakeRecord(std::string type_name, std::vector<Field> fields) {
  Value v;
  v.data_ = std::make_shared<const Record>(Record{std::move(type_name), std::move(fields)});
  return v;
}

const Value* Value::Record::Find(std::string_view name) const {
  for (const Field& field : fields) {
    if (field.name == name) return &field.value;
  }
  return nullptr;
}

}  // namespace platform::tmpl
