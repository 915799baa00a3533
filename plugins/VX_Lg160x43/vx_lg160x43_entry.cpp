// Entry frame of the 160x43 HID driver: exports, description and the
// signature area. No layout classes.
#include "VX_Lg160x43.h"
#include "vx_plugin_frame.h"

// Hands VX_Lg160x43 to the plug-in frame's macros together with its XML description. The compiler
// joins the adjacent literals into one string, so VX_UPDATE_HOST has to expand to a string literal
// itself, and a space between words must stand inside the quotes, as after "for these" in the long
// description.
VX_PLUGIN(VX_Lg160x43)

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>Lg160x43</id>"
                      "<rev>798</rev>"
                      "<api>5.0</api>"
                      "<ver>r798</ver>"
                      "<versionurl>http://" VX_UPDATE_HOST "/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Quellmark</author>"
                      "<homepageurl><a href=\"http://" VX_UPDATE_HOST "/\">Quellmark</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Logitech 160x43 LCD via HID</shortdesc>"
                      "<longdesc>HID-level driver for Logitech 160x43 LCD displays, such as G13 or G15.<br/>"
                      "Note that to use this driver you may need to uninstall existing drivers for these "
                      "devices.</longdesc>"
                      "</vistrumplugin>")
