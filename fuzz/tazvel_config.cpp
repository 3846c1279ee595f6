// A configuration file of any length and content, loaded by tazvel at the start and then driven
// through every screen: welcome, the setup menu and its five dialogs, the hardware window,
// graphic setup, the numeric screen, the chart, save and quit. The last byte chooses the adapter
// and the test mode the tour sets; the bytes before it are the file.
#include <cstdint>
#include <string>

#include "fuzz/tazvel_fuzz.h"

namespace {

// Each step leaves the main menu with its bar where the next step expects it (an item that
// enters the menu afresh puts the bar back on item 1). The dialogs' entries are short and every
// screen is left with the keys it ends on, whatever the file has put into its fields.
std::string tour(bool manual) {
    return std::string(
               "Esc "                                        // the welcome screen
               "Enter "                                      // 1. Setup
               "Enter \"2001/02/03\" Enter "                 //   date
               "Down Enter \"x\" \"01:02:03\" Enter \"y\" "  // time
               "Down Enter \"42\" Enter \"x\" \"y\" "        //   test count
               "Down Enter \"3\" Enter "                     //   test unit
               "Down Enter ") +
           (manual ? "Down " : "") +
           "Enter "                                      //   test mode
           "Esc "                                        // back to the main menu, item 1
           "Down Enter Enter \"300\" Esc "               // 2. Config
           "Down Enter \"7\" Enter \"x\" "               // 3. Graphic setup; afresh
           "Down Down Down Enter wait 1.2 \"x\" "        // 4. the numeric screen
           "Down Enter wait 2.2 \"x\" \"x\" Esc \"x\" "  // 5. the chart, either mode
           "Down Enter \"y\" Enter "                     // 6. save; afresh
           "Down Down Down Down Down Down Enter \"n\" "  // 7. quit, No
           "Enter \"y\"";                                //    and Yes
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Four times the block is room for every shape of file: short, exact, with a tail.
    if (size > 4 * sizeof(tazvel::SettingsBlock)) return 0;
    const std::uint8_t choice = size > 0 ? data[size - 1] : 0;
    const std::size_t fileSize = size > 0 ? size - 1 : 0;
    tazvel_fuzz::Folder f;
    tazvel_fuzz::writeAll(f.config(), std::string(reinterpret_cast<const char*>(data), fileSize));
    tazvel_fuzz::runTazvel(f, (choice & 1) != 0 ? machine::Adapter::mono : machine::Adapter::colour,
                           tour((choice & 2) != 0));
    return 0;
}
