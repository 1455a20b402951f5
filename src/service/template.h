// Definition files written from whole-file templates.
#ifndef OMBRIX_SERVICE_TEMPLATE_H_
#define OMBRIX_SERVICE_TEMPLATE_H_

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"

namespace ombrix::service {

// One substitution: every "{{name}}" in a template becomes `value`.
using TemplateField = std::pair<std::string_view, std::string_view>;

// `text` with each "{{name}}" replaced by its field's value, which is
// inserted as it is and never scanned again. A placeholder without a field,
// or one left open, fails (kInternal, "template placeholder {{NAME}} has
// no value"): no definition is written with a placeholder left in it.
Result<std::string> FillTemplate(std::string_view text,
                                 std::initializer_list<TemplateField> fields);

}  // namespace ombrix::service

#endif  // OMBRIX_SERVICE_TEMPLATE_H_
