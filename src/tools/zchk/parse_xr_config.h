// Read-only walk of the middleware's API-exit definitions in the machine registry: the
// global ones (Configuration\ApiExitCommon) and each queue manager's own
// (Configuration\QueueManager\<key>\ApiExitLocal), with their default exit folders.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>

// One API-exit definition; a missing value stays empty.
struct ExitDefinition {
  std::optional<std::string> name, function, module, sequence, data;
};

// One queue manager and its default exit folder (its own, else the global one).
struct QmgrExitConfig {
  std::string name, default_path;
};

class XrExitConfig {
 public:
  // Reads the global default exit folders. False when the Configuration key is missing.
  bool open();
  const std::string &default_path() const { return default_path_; }

  // The next global definition in registry order; false when none is left or a subkey
  // cannot be read.
  bool read_global_definition(ExitDefinition *out) { return read_definition(global_, out); }
  // The next queue manager; its own definitions follow through read_qmgr_definition.
  bool read_qmgr_exits(QmgrExitConfig *out);
  bool read_qmgr_definition(ExitDefinition *out) { return read_definition(local_, out); }

 private:
  struct DefinitionList {
    std::string path;  // key whose subkeys are definitions; empty: none
    uint32_t next = 0;
  };
  static bool read_definition(DefinitionList &list, ExitDefinition *out);

  std::string default_path_;
  DefinitionList global_, local_;
  uint32_t next_qmgr_ = 0;
};
