/*
 * Replaces each {{name}} placeholder in one left-to-right pass, copying the text between
 * placeholders and failing at the first one it cannot fill.
 */
#include "service/template.h"

namespace ombrix::service {

Result<std::string> FillTemplate(std::string_view text,
                                 std::initializer_list<TemplateField> fields) {
  std::string out;
  out.reserve(text.size() + 256);
  for (;;) {
    const size_t open = text.find("{{");
    if (open == std::string_view::npos) break;
    const size_t close = text.find("}}", open + 2);
    const std::string_view name = text.substr(open + 2, close - open - 2);
    const TemplateField* field = nullptr;
    for (const TemplateField& f : fields) {
      // An unclosed placeholder never matches and so fails; when two fields share a name, the last
      // one wins.
      if (close != std::string_view::npos && f.first == name) field = &f;
    }
    if (field == nullptr) {
      return Error::Internal("template placeholder {{" + std::string(name) + "}} has no value");
    }
    out.append(text.substr(0, open)).append(field->second);
    // Resuming after the closing braces keeps an inserted value from being scanned for
    // placeholders.
    text.remove_prefix(close + 2);
  }
  out.append(text);
  return out;
}

}  // namespace ombrix::service
