#include "platform/win32/win32_support.hpp"

#include "platform/os_facts.hpp"

namespace qv::platform {
namespace {

// The machine the system runs on, not the one this program was built for
// (an x64 program may run emulated on ARM64).
std::string machine() {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64: return "x86_64";
    case PROCESSOR_ARCHITECTURE_ARM64: return "aarch64";
    case PROCESSOR_ARCHITECTURE_INTEL: return "x86";
    case PROCESSOR_ARCHITECTURE_ARM: return "arm";
    default: return "unknown";
  }
}

// The system's own version ("10.0.19045"): GetVersionEx reports what the
// program's manifest declares instead, RtlGetVersion does not.
std::string release() {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return {};
  const auto any = reinterpret_cast<void (*)()>(::GetProcAddress(ntdll, "RtlGetVersion"));
  const auto get = reinterpret_cast<RtlGetVersionFn>(any);
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (get == nullptr || get(&version) != 0) return {};
  return std::to_string(version.dwMajorVersion) + "." + std::to_string(version.dwMinorVersion) + "." +
         std::to_string(version.dwBuildNumber);
}

}  // namespace

OsFacts os_facts() {
  return {.type = "windows", .platform = "windows", .family = "windows", .arch = machine(), .exe_extension = "exe",
          .version = release()};
}

}  // namespace qv::platform
