// SPDX-License-Identifier: MIT
#ifndef VELMORA_TESTING_PRINTED_LINES_H_
#define VELMORA_TESTING_PRINTED_LINES_H_

// The lines the utility prints, as the tests expect them, spelled out
// rather than taken from the product so that a change there shows.

namespace velmora {

inline constexpr char kUsage[] =
    "velmora.exe cloud_config_filename set_default_group_name\n";
inline constexpr char kCheckFailed2[] = "check_group_name return code=2\n";
inline constexpr char kUpdateFailed2[] =
    "zeph_set_xml_default_group_name return code=2\n";
inline constexpr char kUpdateFailed5[] =
    "zeph_set_xml_default_group_name return code=5\n";

}  // namespace velmora

#endif  // VELMORA_TESTING_PRINTED_LINES_H_
