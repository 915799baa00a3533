// Entry frame of the LCD Manager driver: exports, description and the
// signature area. No layout classes.
#include "VX_LgLcdMan.h"
#include "vx_plugin_frame.h"

// Makes VX_LgLcdMan the library object; no layout class is registered after the description. The
// description is a single literal joined from adjacent pieces, so VX_UPDATE_HOST has to expand to
// a string literal. The number 866 stands in both rev and ver, so keep the two in step.
VX_PLUGIN(VX_LgLcdMan)

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>LgLcdMan</id>"
                      "<rev>866</rev>"
                      "<api>5.0</api>"
                      "<ver>r866</ver>"
                      "<versionurl>http://" VX_UPDATE_HOST "/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Quellmark</author>"
                      "<homepageurl><a href=\"http://" VX_UPDATE_HOST "/\">Quellmark</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Logitech G-series keyboard driver using the Logitech software.</shortdesc>"
                      "<longdesc>This driver interfaces with the Logitech LCD Manager, which is part of the "
                      "Logitech G-series keyboard driver software.</longdesc>"
                      "</vistrumplugin>")
