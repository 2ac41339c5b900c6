# The browser build: Debian's emscripten, whose system libraries come prebuilt with it, C++
# exceptions caught as on the other hosts (the JavaScript way, the one Asyncify can unwind
# through), and node to run what the build made.
#   cmake -S . -B build-web --toolchain cmake/emscripten.cmake   (or: cmake --preset web)
set(EMSCRIPTEN_SYSTEM_PROCESSOR wasm32)
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
set(CMAKE_CXX_FLAGS_INIT "-fexceptions")
# Programs are for node (the unit tests, run through CMAKE_CROSSCOMPILING_EMULATOR), with their
# WebAssembly inside their JavaScript, which node 20 would otherwise fetch() as a URL, and the
# machine's files as their files. The page sets its own: the browser, and no files.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fexceptions -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1 -sEXIT_RUNTIME=1 -sSINGLE_FILE=1 -sNODERAWFS=1")
# The compiler's JavaScript optimizer loads acorn from Debian's node modules, which a node of
# another make does not look in.
set(CMAKE_CXX_COMPILER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=/usr/share/nodejs)
