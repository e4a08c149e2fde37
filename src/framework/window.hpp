#pragma once
// A window of the application with its web view. The window backend fills
// in everything beyond the label.

#include <string>

namespace qv::framework {

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
};

}  // namespace qv::framework
