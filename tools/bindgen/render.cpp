#include "render.hpp"

#include <cctype>
#include <stdexcept>

#include "shell/lib/type_descriptions.hpp"

namespace qv::bindgen {
namespace {

using shell::descriptions::CommandDescription;
using shell::descriptions::CommandResult;
using shell::descriptions::NamedType;
using shell::descriptions::TypeExpr;
using shell::descriptions::TypeRegistry;

// snake_case to lowerCamelCase; leading underscores are dropped.
std::string lower_camel(std::string_view snake) {
  std::string out;
  bool upper_next = false;
  for (char c : snake) {
    if (c == '_') {
      upper_next = !out.empty();
      continue;
    }
    out += upper_next ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper_next = false;
  }
  return out;
}

// A field or variant name under a type's rename_all rule. Fields are written
// in snake_case, variants in PascalCase.
std::string renamed(std::string_view name, const std::optional<std::string>& rule, bool variant) {
  if (!rule) return std::string(name);
  if (*rule == "camelCase") {
    if (!variant) return lower_camel(name);
    std::string out(name);
    if (!out.empty()) out[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[0])));
    return out;
  }
  if (*rule == "snake_case") {
    if (!variant) return std::string(name);
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const auto c = static_cast<unsigned char>(name[i]);
      if (std::isupper(c) && i > 0) out += '_';
      out += static_cast<char>(std::tolower(c));
    }
    return out;
  }
  throw std::runtime_error("unsupported rename rule " + *rule);
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

bool is_unit_enumeration(const NamedType& t) {
  if (t.body != NamedType::Body::Enumeration || t.attribute("tag")) return false;
  for (const auto& v : t.variants)
    if (!v.fields.empty()) return false;
  return true;
}

// "a" | "b": the texts of a unit enumeration.
std::string enumeration_texts(const NamedType& t) {
  std::string out;
  const auto rule = t.attribute("rename_all");
  for (std::size_t i = 0; i < t.variants.size(); ++i) {
    if (i > 0) out += " | ";
    out += quoted(renamed(t.variants[i].name, rule, true));
  }
  return out;
}

class Renderer {
 public:
  explicit Renderer(const TypeRegistry& types) : types_(types) {}

  std::string type(const TypeExpr& t) const {
    switch (t.kind) {
      case TypeExpr::Kind::Text: return "string";
      case TypeExpr::Kind::Bool: return "boolean";
      case TypeExpr::Kind::U8: return "number";
      case TypeExpr::Kind::Unit: return "null";
      case TypeExpr::Kind::Optional: {
        const TypeExpr& inner = t.inner.at(0);
        // An optional enumeration of texts is written out as its texts.
        if (inner.kind == TypeExpr::Kind::Reference) {
          const NamedType& named = lookup(inner.reference);
          if (is_unit_enumeration(named)) return enumeration_texts(named) + " | null";
        }
        return type(inner) + " | null";
      }
      case TypeExpr::Kind::List: {
        const std::string element = type(t.inner.at(0));
        return element.find(' ') == std::string::npos ? element + "[]" : "(" + element + ")[]";
      }
      case TypeExpr::Kind::Reference: lookup(t.reference); return t.reference;
      case TypeExpr::Kind::Channel: return "Channel";
    }
    throw std::runtime_error("unknown type expression");
  }

  std::string named_body(const NamedType& t) const {
    const auto rule = t.attribute("rename_all");
    switch (t.body) {
      case NamedType::Body::UnitRecord: return "null";
      case NamedType::Body::Record: {
        std::string out = "{\n";
        for (const auto& f : t.fields) out += "  " + renamed(f.name, rule, false) + ": " + type(f.type) + ";\n";
        return out + "}";
      }
      case NamedType::Body::Enumeration: {
        const auto tag = t.attribute("tag");
        if (!tag) {
          if (!is_unit_enumeration(t)) throw std::runtime_error("untagged enumeration with data: " + t.name);
          return enumeration_texts(t);
        }
        const auto content = t.attribute("content");
        std::string out;
        for (std::size_t i = 0; i < t.variants.size(); ++i) {
          const auto& v = t.variants[i];
          if (i > 0) out += " | ";
          out += "{ " + *tag + ": " + quoted(renamed(v.name, rule, true));
          if (!v.fields.empty()) {
            if (!content || v.fields.size() != 1) throw std::runtime_error("unsupported variant form in " + t.name);
            out += "; " + *content + ": " + type(v.fields[0]);
          }
          out += " }";
        }
        return out;
      }
    }
    throw std::runtime_error("unknown type body");
  }

  std::string command(const CommandDescription& c) const {
    std::string result;
    switch (c.result.form) {
      case CommandResult::Form::None: result = "void"; break;
      case CommandResult::Form::Value:
      case CommandResult::Form::Result: result = type(*c.result.value); break;
    }
    std::string params;
    std::string keys;
    for (std::size_t i = 0; i < c.parameters.size(); ++i) {
      const std::string name = lower_camel(c.parameters[i].name);
      if (i > 0) {
        params += ", ";
        keys += ", ";
      }
      params += name + ": " + type(c.parameters[i].type);
      keys += name;
    }
    std::string out = "  " + lower_camel(c.name) + "(" + params + "): Promise<" + result + "> {\n";
    out += "    return invoke<" + result + ">(" + quoted(c.name);
    if (!keys.empty()) out += ", { " + keys + " }";
    out += ");\n  },\n";
    return out;
  }

 private:
  const NamedType& lookup(const std::string& name) const {
    const NamedType* t = types_.find(name);
    if (t == nullptr) throw std::runtime_error("undescribed type " + name);
    return *t;
  }

  const TypeRegistry& types_;
};

}  // namespace

std::string render_bindings() {
  TypeRegistry types;
  const auto commands = shell::descriptions::command_type_list(types);
  const auto events = shell::descriptions::event_list(types);
  const Renderer r(types);

  std::string out;
  out += "// Generated by tools/bindgen from the shell's command, event and type descriptions.\n";
  out += "// Do not edit: a test compares this file with the generator's output.\n\n";
  out += "import { Channel, invoke, typedEvent } from \"./bridge\";\n\n";
  out += "export const commands = {\n";
  for (const auto& c : commands) out += r.command(c);
  out += "};\n\n";
  out += "export const events = {\n";
  for (const auto& e : events) {
    std::string snake = e.name;
    for (char& ch : snake)
      if (ch == '-') ch = '_';
    out += "  " + lower_camel(snake) + ": typedEvent<" + r.type(e.payload) + ">(" + quoted(e.name) + "),\n";
  }
  out += "};\n\n";
  for (const NamedType* t : types.sorted()) out += "export type " + t->name + " = " + r.named_body(*t) + ";\n";
  return out;
}

}  // namespace qv::bindgen
