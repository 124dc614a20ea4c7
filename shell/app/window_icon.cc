#include "shell/app/window_icon.h"

namespace vendoria::app {

std::optional<RgbaImage> LoadDefaultWindowIcon() { return std::nullopt; }

}  // namespace vendoria::app
