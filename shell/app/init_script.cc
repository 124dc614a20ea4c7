#include "shell/app/init_script.h"

#include "shell/common/json_text.h"

namespace vendoria::app {

std::string DesktopObjectJson(std::string_view os, std::string_view version) {
  Json object = Json::object();
  object["os"] = std::string(os);
  object["version"] = std::string(version);
  return object.dump();  // compact; nlohmann keeps object keys in byte order
}

std::string InitScript(std::string_view desktop_json) {
  // desktop_json is pasted in verbatim as a JavaScript expression, so it must be a valid literal
  // such as DesktopObjectJson's output; Object.freeze then makes that flat object read-only.
  std::string script = "window.__VENDORIA_DESKTOP__ = Object.freeze(";
  script += desktop_json;
  script += ");\n";
  // Both listeners register in the capture phase. The key filter cancels F3, F5 and F7, and Ctrl
  // or Cmd with r, f, g, p, u, s, o, j or h unless Alt is also held. The context menu is cancelled
  // everywhere except inside inputs, text areas and contenteditable="true" elements.
  script +=
      "window.addEventListener(\"keydown\", function (event) {\n"
      "  const key = typeof event.key === \"string\" ? event.key.toLowerCase() : \"\";\n"
      "  const ctrl = (event.ctrlKey || event.metaKey) && !event.altKey;\n"
      "  if (key === \"f5\" || key === \"f3\" || key === \"f7\" ||\n"
      "      (ctrl && [\"r\", \"f\", \"g\", \"p\", \"u\", \"s\", \"o\", \"j\", \"h\"].includes(key))) {\n"
      "    event.preventDefault();\n"
      "  }\n"
      "}, true);\n"
      "window.addEventListener(\"contextmenu\", function (event) {\n"
      "  const target = event.target;\n"
      "  if (target && typeof target.closest === \"function\" &&\n"
      "      target.closest('input, textarea, [contenteditable=\"true\"]')) {\n"
      "    return;\n"
      "  }\n"
      "  event.preventDefault();\n"
      "}, true);";
  return script;
}

}  // namespace vendoria::app
