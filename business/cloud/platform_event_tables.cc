#include "business/cloud/platform_event_tables.h"

namespace vbusiness::bizZELDevePlat::vocabulary {

const std::map<std::string, int32_t, std::less<>> kAlarmInputTypeTable = {
    {"normally_open", 0},
    {"normally_closed", 1},
};

const std::map<int32_t, std::string> kEventKindNameTable = {
    {0, "people_detection"},           {1, "motion_detection"},
    {2, "tamper_detection"},           {3, "linecrossing_detection"},
    {4, "intrusion_detection"},        {5, "regionentrance_detection"},
    {6, "regionexiting_detection"},    {7, "cry_detection"},
    {8, "loitering_detection"},        {9, "gathering_detection"},
    {10, "fastmoving_detection"},      {11, "parking_detection"},
    {12, "vehicle_detection"},         {13, "ebike_detection"},
    {14, "abandonandtaken_detection"}, {15, "unattendedbaggage_detection"},
    {16, "objectremove_detection"},    {17, "audioexception_detection"},
    {18, "defocus_detection"},         {19, "scenechange_detection"},
    {20, "fallingobject_detection"},   {21, "pir_detection"},
    {22, "damage_detection"},
};

const std::map<int32_t, int32_t> kEventKindNumberTable = {
    {0, 18},  {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},   {7, 31},
    {8, 7},   {9, 8},   {10, 9},  {11, 10}, {12, 19}, {13, 46}, {14, 13}, {15, 11},
    {16, 12}, {17, 16}, {18, 14}, {19, 15}, {20, 38}, {21, 35}, {22, 53},
};

}  // namespace vbusiness::bizZELDevePlat::vocabulary
