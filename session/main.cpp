// Process entry of ThornwickEmberfallKiln.
#include "session/game_session.h"
#include "session/startup.h"

int main(int argc, char** argv) { return gbakiln::run_startup(argc, argv, &gbakiln::run_game); }
