// Entry frame of the test plug-in: exports, description, signature area
// and the class chain.
#include "VX_TestBox.h"
#include "VX_TestPlugin.h"
#include "vx_plugin_frame.h"

// VX_TestBox is the one class this file puts in the chain; another box needs a VX_PLUGIN_CLASS
// line too. In the description, the literal is split after \x9f because a hex escape takes every
// hex digit that follows, and the "e" would join it.
VX_PLUGIN(VX_TestPlugin)

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>TestPlugin</id>"
                      "<rev>101</rev>"
                      "<api>5.0</api>"
                      "<ver>r101</ver>"
                      "<versionurl>http://127.0.0.1/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Vistrum tests</author>"
                      "<homepageurl><a href=\"http://127.0.0.1/\">tests</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Test plug-in</shortdesc>"
                      "<longdesc><p>Renders plain boxes. Gr\xc3\xbc\xc3\x9f" "e \xe2\x80\x93 \xf0\x9f\x93\xa6.</p></longdesc>"
                      "</vistrumplugin>")

VX_PLUGIN_CLASS(VX_TestBox)
