// The middleware as the registry records it: its keys, the components installed, and
// whether a key exists.
#pragma once

#define CFG_XR_KEY "SOFTWARE\\Norvane\\Dravix\\CurrentVersion"
#define CFG_XR_COMPONENTS_KEY CFG_XR_KEY "\\Components\\"
// Java messaging before release 30 came as a product extension with a key of its own.
#define CFG_XR_JMS_EXTENSION_KEY "SOFTWARE\\Norvane\\Norvane Dravix Product Extension QX41\\"

// The local machine's key can be opened for reading.
bool cfg_reg_key_exists(const char *key);

// The middleware component's value under CFG_XR_COMPONENTS_KEY is "installed" (any case).
bool cfg_xr_component_installed(const char *value_name);
