// The machine-speed reference of scripts/ci-budget: the time to compile this file alone at -O2 on one core. It uses
// the standard library only, so it measures the machine and the compiler, not the tree. Never edit it: the figures
// in docs/ci.md are given in multiples of its compile time and compare only while it stays the same.
#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <numeric>
#include <regex>
#include <sstream>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

template <typename T>
struct Stats {
    std::map<std::string, std::vector<T>> groups;
    std::unordered_map<std::string, T> totals;
    void add(const std::string& key, T value)
    {
        groups[key].push_back(value);
        totals[key] += value;
    }
    std::string report() const
    {
        std::ostringstream out;
        for (const auto& [key, values] : groups) {
            auto sorted = values;
            std::sort(sorted.begin(), sorted.end());
            out << key << ' ' << std::accumulate(sorted.begin(), sorted.end(), T{}) << '\n';
        }
        return out.str();
    }
};
template <typename... Ts>
std::string run_all(const std::string& text)
{
    std::regex word("[a-z]+");
    std::string out;
    (([&] {
         Stats<Ts> stats;
         for (std::sregex_iterator it(text.begin(), text.end(), word), end; it != end; ++it)
             stats.add(it->str(), static_cast<Ts>(it->length()));
         out += stats.report();
     }()),
     ...);
    return out;
}
int main()
{
    std::cout << run_all<int, long, short, float, double, unsigned, long long, unsigned long>("abc de fgh") << '\n';
}
