#include "conversion/conversion_run.h"
#include "host/console.h"

int main() { vespalun::host::console::end_process(vespalun::run_conversion()); }
