#include "shell/windows.hpp"

namespace qv::shell {

void on_second_instance(const framework::AppHandle& /*app*/, std::vector<std::string> /*args*/,
                        std::string /*cwd*/) {}

}  // namespace qv::shell
