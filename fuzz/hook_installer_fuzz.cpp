// Claude Code's settings text through install and uninstall.
#include "FuzzSupport.h"
#include "hook/HookInstaller.h"
#include "hook/JsonSpan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  static const auto wanted = HookInstaller::entries("/usr/bin/quillstone-hook", "/home/u/in box", "/home/u/ses sions");
  const std::string_view input = fuzz::text(data, size);
  bool changed = false;
  std::string error;
  HookInstaller::InstallRecord record;
  auto installed = HookInstaller::withHooks(input, wanted, changed, error, nullptr, &record);
  if (!installed) {
    fuzz::require(!error.empty(), "a refusal says why");
    return 0;
  }
  fuzz::require(parseJsonSpan(*installed, error).has_value(), "install gives valid JSON");
  auto again = HookInstaller::withHooks(*installed, wanted, changed, error);
  fuzz::require(again && !changed && *again == *installed, "install is idempotent");
  auto removed = HookInstaller::withoutHooks(*installed, changed, error);
  fuzz::require(removed && changed, "uninstall finds what install added");
  fuzz::require(parseJsonSpan(*removed, error).has_value(), "uninstall gives valid JSON");
  auto clean = HookInstaller::withoutHooks(*removed, changed, error);
  fuzz::require(clean && !changed, "nothing of ours is left");
  // The input held none of ours: with the record of its install, uninstall
  // gives back every byte.
  bool hadOurs = true;
  if (HookInstaller::withoutHooks(input, hadOurs, error) && !hadOurs) {
    auto stored = HookInstaller::InstallRecord::fromJson(record.toJson());
    fuzz::require(stored.has_value(), "the record reads back");
    auto exact = HookInstaller::withoutHooks(*installed, changed, error, &*stored);
    fuzz::require(exact && *exact == input, "install then uninstall gives the original bytes");
  }
  return 0;
}
