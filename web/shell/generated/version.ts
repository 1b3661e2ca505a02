// Written by CMake from the project's declared VERSION (CMakeLists.txt); do not edit.
export const APP_VERSION = "0.0.77";
