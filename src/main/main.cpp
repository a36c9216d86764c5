/*
 * Starts the program with the built app config, in a desktop window when QZ_DESKTOP is defined and
 * through run_program otherwise.
 */
#include "main/app_config.h"
#include "main/startup.h"
#ifdef QZ_DESKTOP
#include "main/sdl_program.h"
#endif

int main(int argc, char** argv) {
#ifdef QZ_DESKTOP
    return qz::run_window_program(argc, argv, qz::build_app_config());
#else
    return qz::run_program(argc, argv, qz::build_app_config());
#endif
}
