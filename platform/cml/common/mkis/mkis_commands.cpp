/*
 * Expands each row of the .def list into one catalogue entry; more than 96 rows would not compile.
 */
#include "platform/cml/common/mkis/mkis_commands.h"

namespace qzmp {

const CommandInfo kCommandCatalogue[kCommandCount] = {
#define MKIS_COMMAND(OP, CMD, SERVER, ID, PARAM, RESULT) {#OP, #CMD, CommandServer::SERVER, ID, PARAM, RESULT},
#include "platform/cml/common/mkis/mkis_commands.def"
#undef MKIS_COMMAND
};

}  // namespace qzmp
