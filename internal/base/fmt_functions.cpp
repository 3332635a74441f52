// fmt's compiled functions, once for every program, test and fuzz target that
// links the toolkit, rather than inline in every source that includes
// <fmt/format.h>: the definitions of <fmt/format-inl.h>, and the instances of
// its templates that fmt 9's <fmt/format.h> declares and leaves to this one
// unit.  The later series declare other instances; the build takes them in
// their header-only form (internal/base/CMakeLists.txt), and then this unit
// adds nothing.
#include <fmt/format.h>

#ifndef FMT_HEADER_ONLY
#if FMT_VERSION < 90000 || FMT_VERSION >= 100000
#error "fmt's compiled functions are listed here for fmt 9; other versions build with FMT_HEADER_ONLY"
#endif

#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template FMT_API auto dragonbox::to_decimal(float x) noexcept -> dragonbox::decimal_fp<float>;
template FMT_API auto dragonbox::to_decimal(double x) noexcept -> dragonbox::decimal_fp<double>;

template FMT_API locale_ref::locale_ref(const std::locale& loc);
template FMT_API auto locale_ref::get<std::locale>() const -> std::locale;

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template FMT_API auto decimal_point_impl(locale_ref) -> char;
template FMT_API void buffer<char>::append(const char*, const char*);
template FMT_API void vformat_to(buffer<char>&, string_view, basic_format_args<FMT_BUFFER_CONTEXT(char)>, locale_ref);

template FMT_API auto thousands_sep_impl(locale_ref) -> thousands_sep_result<wchar_t>;
template FMT_API auto decimal_point_impl(locale_ref) -> wchar_t;
template FMT_API void buffer<wchar_t>::append(const wchar_t*, const wchar_t*);

}  // namespace detail
FMT_END_NAMESPACE
#endif
