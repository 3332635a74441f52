// The one function of the C++98 unit: __cplusplus as that unit saw it.
#pragma once

long qzHeaderCxx98Standard();
