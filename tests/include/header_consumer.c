/* A program that includes the header and nothing else, compiled under each
 * language standard the header names. */
#include "qzml.h"
