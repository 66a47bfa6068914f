/*
 * Converts between Json::Value and text: WriteStyled produces indented JSON, ReadJson parses it.
 * The writer walks the value recursively and appends to one string; short arrays of plain values
 * are first tried on a single line, and the texts from that trial are reused whichever way it
 * turns out. Each call makes its own emitter or reader, so calls share no state.
 */
#include "catalogclient/shared/JsonText.h"

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

#include <vector>

namespace webclient {
namespace {

constexpr std::size_t kRightMargin = 74;

void AppendQuoted(const std::string& text, std::string& out) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
      }
    }
  }
  out += '"';
}

// Mirrors StyledWriter's state: the document, the indent and the one-line array trial.
class StyledEmitter {
 public:
  std::string Write(const Json::Value& root) {
    WriteValue(root);
    document_ += '\n';
    // Moves the document out, so an emitter is good for one Write.
    return std::move(document_);
  }

 private:
  // During an array trial the text becomes the next entry of children_; otherwise it goes straight
  // into the document.
  void Push(const std::string& text) {
    if (collecting_) {
      children_.push_back(text);
    } else {
      document_ += text;
    }
  }

  void WriteIndent() {
    if (!document_.empty()) {
      const char last = document_.back();
      // After a key's " : " this keeps an opening bracket on the key's line, and after
      // WriteArray's own indent it prevents a second one.
      if (last == ' ') return;  // already indented
      if (last != '\n') document_ += '\n';
    }
    document_ += indent_;
  }

  void WriteWithIndent(const std::string& text) {
    WriteIndent();
    document_ += text;
  }

  void WriteValue(const Json::Value& value) {
    switch (value.type()) {
      case Json::nullValue: Push("null"); break;
      case Json::intValue: Push(Json::valueToString(value.asLargestInt())); break;
      case Json::uintValue: Push(Json::valueToString(value.asLargestUInt())); break;
      case Json::realValue: Push(Json::valueToString(value.asDouble())); break;
      case Json::booleanValue: Push(value.asBool() ? "true" : "false"); break;
      case Json::stringValue: {
        std::string quoted;
        AppendQuoted(value.asString(), quoted);
        Push(quoted);
        break;
      }
      case Json::arrayValue: WriteArray(value); break;
      case Json::objectValue: WriteObject(value); break;
    }
  }

  // {"a":1} gives "{", then "a" : 1 on a line indented by three spaces, then "}" on its own line.
  // The indent must shrink by the same three before the closing brace.
  void WriteObject(const Json::Value& value) {
    const Json::Value::Members names = value.getMemberNames();
    if (names.empty()) {
      Push("{}");
      return;
    }
    WriteWithIndent("{");
    indent_ += "   ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::string quoted;
      AppendQuoted(names[i], quoted);
      WriteWithIndent(quoted);
      document_ += " : ";
      WriteValue(value[names[i]]);
      if (i + 1 < names.size()) document_ += ',';
    }
    indent_.resize(indent_.size() - 3);
    WriteWithIndent("}");
  }

  void WriteArray(const Json::Value& value) {
    const Json::ArrayIndex size = value.size();
    if (size == 0) {
      Push("[]");
      return;
    }
    if (IsMultiline(value)) {
      WriteWithIndent("[");
      indent_ += "   ";
      // Tells a trial that ran too long, whose texts are reused, from an array ruled out before
      // any trial. It has to be read before the loop, because writing a nested array refills
      // children_.
      const bool haveChildren = !children_.empty();
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        if (haveChildren) {
          WriteWithIndent(children_[i]);
        } else {
          WriteIndent();
          WriteValue(value[i]);
        }
        if (i + 1 < size) document_ += ',';
      }
      indent_.resize(indent_.size() - 3);
      WriteWithIndent("]");
      return;
    }
    std::string line = "[ ";
    for (Json::ArrayIndex i = 0; i < size; ++i) {
      if (i > 0) line += ", ";
      line += children_[i];
    }
    line += " ]";
    document_ += line;
  }

  // An array goes on one line unless it is long, holds a non-empty container, or its line
  // would pass the margin. Leaves the children's texts in children_ when it tried them.
  bool IsMultiline(const Json::Value& value) {
    const Json::ArrayIndex size = value.size();
    // An element takes at least about three characters with its separator: 25 elements give 75 and
    // skip the trial, 24 give 72 and are tried.
    bool multiline = size * 3 >= kRightMargin;
    children_.clear();
    for (Json::ArrayIndex i = 0; i < size && !multiline; ++i) {
      const Json::Value& child = value[i];
      multiline = (child.isArray() || child.isObject()) && !child.empty();
    }
    if (!multiline) {
      children_.reserve(size);
      // Only scalars and empty containers get this far, so each element pushes exactly one text,
      // children_[i] belongs to value[i], and no nested array can clear the list midway.
      collecting_ = true;
      // Four for the brackets with their spaces, two for each separator: "[ 1, 2, 3 ]" is 4 + 4 +
      // 3 = 11. The caller has already handled size 0, so size - 1 cannot wrap. Neither the indent
      // nor the key counts towards the margin.
      std::size_t lineLength = 4 + (size - 1) * 2;
      for (Json::ArrayIndex i = 0; i < size; ++i) {
        WriteValue(value[i]);
        lineLength += children_[i].size();
      }
      collecting_ = false;
      multiline = lineLength >= kRightMargin;
    }
    return multiline;
  }

  std::string document_;
  std::string indent_;
  std::vector<std::string> children_;
  bool collecting_ = false;
};

}  // namespace

std::string WriteStyled(const Json::Value& root) {
  StyledEmitter emitter;
  return emitter.Write(root);
}

bool ReadJson(std::string_view text, Json::Value& root) {
  // A reader keeps parse state, so each call gets its own.
  const std::unique_ptr<Json::CharReader> reader = [] {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["allowComments"] = true;
    builder["allowTrailingCommas"] = false;
    // Any kind of value may be the root, so a caller expecting an object has to check for one.
    builder["strictRoot"] = false;
    builder["allowDroppedNullPlaceholders"] = false;
    builder["allowNumericKeys"] = false;
    builder["allowSingleQuotes"] = false;
    // Text after the first complete value is ignored.
    builder["failIfExtra"] = false;
    builder["rejectDupKeys"] = false;
    builder["allowSpecialFloats"] = false;
    builder["skipBom"] = false;
    return std::unique_ptr<Json::CharReader>(builder.newCharReader());
  }();
  try {
    // Error details are not collected. After false, root may be partly filled and is not to be
    // used.
    return reader->parse(text.data(), text.data() + text.size(), &root, nullptr);
  } catch (const Json::Exception&) {
    return false;  // nesting beyond the reader's stack limit
  }
}

}  // namespace webclient
