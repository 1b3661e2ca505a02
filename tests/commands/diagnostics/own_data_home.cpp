// The diagnostic log's writer keeps its folder for the whole program, so the
// data folder of these tests is set before the first of them and removed
// after the last.

#include "support/data_home.h"

namespace {

const murla::testing::ScopedDataHome data_home;

}  // namespace
