#include "vterm_driver.hh"
