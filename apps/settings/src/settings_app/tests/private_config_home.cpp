// Every test of this program works on a configuration folder of its own.
#include "settings_app/testing/private_config_home.hpp"

namespace private_config_home {
const settings_app::testing::PrivateConfigHome kHome;
}  // namespace private_config_home
