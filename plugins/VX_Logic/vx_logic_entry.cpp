// Entry frame of the Logic plug-in: exports, description, signature area
// and the class chain (the Ticker is pushed first, so the list reads
// Logic Box, Ticker).
#include "VX_LogicBox.h"
#include "VX_QtPlugin_Logic.h"
#include "VX_Ticker.h"
#include "vx_plugin_frame.h"

// Makes VX_QtPlugin_Logic the library object, while the two class lines at the end add the layout
// objects. Each class pushed goes in front of the earlier ones, so one added below VX_LogicBox
// would head the list. The description is a single literal joined from adjacent pieces, which is
// why VX_UPDATE_HOST has to be a string literal and inner quotes are escaped. The ver text holds a
// line break between 1.10 and r856, and its 856 repeats the number in rev, so keep both in step.
VX_PLUGIN(VX_QtPlugin_Logic)

VX_PLUGIN_DESCRIPTION("<?xml version=\"1.0\"?><vistrumplugin>"
                      "<id>Logic</id>"
                      "<rev>856</rev>"
                      "<api>5.0</api>"
                      "<ver>1.10\nr856</ver>"
                      "<versionurl>http://" VX_UPDATE_HOST "/vistrum/version.php?arch=$ARCH</versionurl>"
                      "<author>Quellmark</author>"
                      "<homepageurl><a href=\"http://www.quellmark.invalid/\">Quellmark</a></homepageurl>"
                      "<logourl></logourl>"
                      "<shortdesc>Advanced Logic Objects.</shortdesc>"
                      "<longdesc>"
                      "<p>The Logic Box shows nothing on the display. It reads two values and combines them "
                      "by rules into an output value.</p>"
                      "<p>To use it:</p>"
                      "<ol>"
                      "<li>Link \"Input 1\" and \"Input 2\" to fields of other objects with data linking.</li>"
                      "<li>Write rules that set the \"Output\" from the inputs.</li>"
                      "<li>Link a field of another object to the \"Output\". Then add more rules if you like, "
                      "or show the value.</li>"
                      "</ol>"
                      "<p>For more than two inputs, chain several Logic Boxes: link the output of one to an "
                      "input of the next.</p>"
                      "<p>If you do not need it, you can ignore it. An example layout installed with the "
                      "program shows how it is used.</p>"
                      "</longdesc>"
                      "</vistrumplugin>")

VX_PLUGIN_CLASS(VX_Ticker)
VX_PLUGIN_CLASS(VX_LogicBox)
