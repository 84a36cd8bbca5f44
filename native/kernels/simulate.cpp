/*
 * Generates each table row by row from a local random engine seeded by the caller, so calls share
 * no state. Within a row the base attributes are drawn first, later columns are computed from them
 * plus noise, and the last column, the target, comes from a formula over the earlier ones. The
 * finished row is then scattered into the columns by position. Since every draw advances one
 * engine, adding, removing or reordering a draw changes the values that follow for the same seed.
 * The row count does not affect the draws, so a shorter table is a prefix of a longer one.
 */
#include "simulate.hpp"

#include <algorithm>
#include <cmath>
#include <random>

namespace veltora {
namespace kernels {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Every draw builds a fresh distribution object, so nothing is cached between calls and the engine
// is the whole state. The engine's output is fixed by the C++ standard but the distributions'
// algorithms are not, so another standard library may give other values for a seed.
struct Rng {
    std::mt19937_64 gen;
    explicit Rng(std::uint64_t seed) : gen(seed) {}
    double normal(double mu = 0, double sd = 1) { return std::normal_distribution<double>(mu, sd)(gen); }
    double uniform(double a = 0, double b = 1) { return std::uniform_real_distribution<double>(a, b)(gen); }
    bool bernoulli(double p) { return uniform() < p; }
    double poisson(double lambda) { return static_cast<double>(std::poisson_distribution<int>(lambda)(gen)); }
    double gamma(double k) { return std::gamma_distribution<double>(k, 1.0)(gen); }
    double beta(double a, double b) {
        // A beta variate as the share of one gamma variate in the sum of two. Separate declarators
        // fix the order of the two draws, which function arguments would not.
        const double x = gamma(a), y = gamma(b);
        return x / (x + y);
    }
    // Both ends are included.
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); }
    // Draws an index with the probabilities p by walking their running sum. With {0.65, 0.26,
    // 0.08, 0.01} and u = 0.7, the sum passes u at 0.91, giving 1.
    int choice(const std::vector<double> &p) {
        double u = uniform(), acc = 0;
        for (std::size_t k = 0; k < p.size(); ++k) {
            acc += p[k];
            if (u < acc) return static_cast<int>(k);
        }
        // Reached when rounding leaves the full sum at or below u; the last index takes the
        // remainder.
        return static_cast<int>(p.size()) - 1;
    }
};

double sigmoid(double z) { return 1.0 / (1.0 + std::exp(-z)); }
double clip(double v, double lo, double hi) { return std::min(hi, std::max(lo, v)); }

// Sizes every column to n up front, so the generators can assign by row index instead of
// appending.
SimTable make(std::vector<std::string> names, std::size_t n) {
    SimTable t;
    t.names = std::move(names);
    t.cols.assign(t.names.size(), std::vector<double>(n));
    return t;
}

}  // namespace

SimTable simulate_credit(std::size_t n, std::uint64_t seed) {
    Rng r(seed);
    SimTable t = make({"Mortgage", "Balance", "Amount Past Due", "Delinquency Status", "Credit Inquiry", "Open Trade",
                       "Utilization", "Gender", "Race", "Status"},
                      n);
    for (std::size_t i = 0; i < n; ++i) {
        const double gender = r.bernoulli(0.5) ? 1 : 0;
        // Drawn before the financial columns because their distributions depend on both
        // attributes.
        const double race = r.bernoulli(0.35) ? 1 : 0;
        // The protected attributes shift the financial profile, so a model can be unfair through proxies.
        const double mortgage = std::round(std::exp(r.normal(11.6 - 0.35 * race - 0.1 * gender, 0.55)));
        // Log-normal: the median is about e^8.2 = 3641, and race = 1 scales it by e^-0.25, to
        // about 2836.
        const double balance = std::round(std::exp(r.normal(8.2 - 0.25 * race, 0.8)));
        // The amount is drawn only when the first draw succeeds, so rows use up different numbers
        // of draws.
        const double past_due = r.bernoulli(0.12 + 0.06 * race) ? std::round(std::exp(r.normal(6.0, 0.9))) : 0.0;
        const double delinquency = std::min(4.0, r.poisson(0.25 + 0.25 * race));
        const double inquiry = std::min(12.0, r.poisson(1.0 + 0.4 * race));
        const double open_trade = std::min(25.0, r.poisson(4.0 - 0.5 * race));
        const double utilization = clip(r.beta(2.0, 4.5) + 0.08 * race + 0.03 * gender, 0.0, 1.0);
        // Log-odds of default. Gender and race are absent here and act only through the columns
        // they shifted. Utilization 0.3, one inquiry, four open trades, a mortgage of 100000 and
        // zeros elsewhere give -2.4 + 0.84 + 0.18 - 0.24 = -1.62 before noise, a probability of
        // about 0.17.
        const double z = -2.4 + 2.8 * utilization + 0.55 * delinquency + 0.18 * inquiry + 0.7 * (past_due > 0 ? 1.0 : 0.0) -
                         0.45 * std::log(mortgage / 1.0e5) - 0.06 * open_trade + 0.12 * std::log1p(balance / 1000.0) +
                         r.normal(0, 0.35);
        const double status = r.bernoulli(sigmoid(z)) ? 1 : 0;
        // The order must match the names given to make(), since values are stored by position.
        const double row[] = {mortgage, balance, past_due, delinquency, inquiry, open_trade, utilization, gender, race, status};
        for (std::size_t j = 0; j < t.cols.size(); ++j) t.cols[j][i] = row[j];
    }
    return t;
}

SimTable synth_bike_sharing(std::size_t n, std::uint64_t seed) {
    Rng r(seed);
    SimTable t = make({"season", "yr", "mnth", "hr", "holiday", "weekday", "workingday", "weathersit", "temp", "atemp",
                       "hum", "windspeed", "cnt"},
                      n);
    // Without leap days, in step with the 365-day year used below.
    static const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t day = i / 24;  // one row per hour from the first of January
        const double hr = static_cast<double>(i % 24);
        // Alternates between 0 and 1, so a third year of rows is labelled 0 again.
        const double yr = (day / 365) % 2;
        // Turns the day of the year into a month by subtracting month lengths. Day 59 leaves 28
        // after January and 0 after February, so mnth = 2 and the month is 3.
        int doy = static_cast<int>(day % 365), mnth = 0;
        while (mnth < 11 && doy >= month_days[mnth]) doy -= month_days[mnth++];
        const double month = mnth + 1;
        // December joins January and February in season 1; the other seasons are three months
        // each.
        const double season = mnth < 2 || mnth == 11 ? 1 : (mnth < 5 ? 2 : (mnth < 8 ? 3 : 4));
        // Day 0 is weekday 6 and day 1 is weekday 0; 1 to 5 count as working days unless the row
        // is a holiday.
        const double weekday = static_cast<double>((day + 6) % 7);
        const double holiday = r.bernoulli(0.03) ? 1 : 0;
        const double workingday = (weekday >= 1 && weekday <= 5 && holiday == 0) ? 1 : 0;
        const double weathersit = 1 + r.choice({0.65, 0.26, 0.08, 0.01});
        // Zero at day 200, where the cosine peaks and temp centres on 0.8; half a year away it
        // centres on 0.2.
        const double phase = 2 * kPi * (static_cast<double>(day % 365) - 200) / 365.0;
        const double temp = clip(0.5 + 0.3 * std::cos(phase) + r.normal(0, 0.07) - 0.02 * (weathersit - 1), 0.02, 1.0);
        const double atemp = clip(0.92 * temp + 0.03 + r.normal(0, 0.02), 0.0, 1.0);
        const double hum = clip(0.55 + 0.1 * (weathersit - 1) + r.normal(0, 0.15), 0.0, 1.0);
        const double windspeed = clip(std::fabs(r.normal(0.19, 0.12)), 0.0, 0.85);
        // Two rush-hour bumps, at 8 and 17.5, that vanish on non-working days, when the single
        // afternoon bump of `leisure` replaces them.
        const double commute = workingday * (std::exp(-std::pow(hr - 8, 2) / 2.0) * 2.2 + std::exp(-std::pow(hr - 17.5, 2) / 3.0) * 2.6);
        const double leisure = (1 - workingday) * std::exp(-std::pow(hr - 14, 2) / 18.0) * 1.6;
        const double night = hr < 6 ? -1.6 : 0.0;
        // The effects add up inside the exponential, so each one scales the expected count: the
        // night term of -1.6 multiplies it by about 0.2.
        const double level = std::exp(3.6 + 0.45 * yr + 1.3 * temp - 0.35 * (weathersit - 1) - 0.6 * hum * 0.5 + commute +
                                      leisure + night);
        const double cnt = std::max(1.0, r.poisson(level));
        const double row[] = {season, yr, month, hr, holiday, weekday, workingday, weathersit, temp, atemp, hum, windspeed, cnt};
        for (std::size_t j = 0; j < t.cols.size(); ++j) t.cols[j][i] = row[j];
    }
    return t;
}

SimTable synth_california_housing(std::size_t n, std::uint64_t seed) {
    Rng r(seed);
    SimTable t = make({"MedInc", "HouseAge", "AveRooms", "AveBedrms", "Population", "AveOccup", "Latitude", "Longitude",
                       "MedHouseVal"},
                      n);
    for (std::size_t i = 0; i < n; ++i) {
        // Districts lie along the coast line from San Diego to the north, some further inland.
        const double s = r.uniform();
        // Folded to be non-negative: it moves a district north and east of the coast line and
        // lowers its value.
        const double inland = std::fabs(r.normal(0, 1.2));
        // Before the inland shift and noise, s runs from 32.6 to 41.9 here and from -117.1 to
        // -124.1 in longitude, so the two move together. Both are rounded to two decimals.
        const double latitude = std::round((32.6 + 9.3 * s + 0.3 * inland + r.normal(0, 0.15)) * 100) / 100;
        const double longitude = std::round((-117.1 - 7.0 * s + 0.9 * inland + r.normal(0, 0.15)) * 100) / 100;
        const double med_inc = clip(std::exp(r.normal(1.27, 0.45)), 0.5, 15.0);
        const double house_age = static_cast<double>(r.integer(1, 52));
        const double ave_rooms = clip(r.normal(4.6 + 0.35 * med_inc, 1.0), 1.0, 20.0);
        // Depends on ave_rooms, which in turn depends on med_inc, so the three must stay in this
        // order.
        const double ave_bedrms = clip(r.normal(1.05, 0.08) + 0.01 * ave_rooms, 0.5, 5.0);
        const double population = std::round(clip(std::exp(r.normal(7.05, 0.7)), 3.0, 35000.0));
        const double ave_occup = clip(std::exp(r.normal(1.03, 0.25)), 0.7, 20.0);
        // Income 4, age 20, inland 1, latitude below 38.5 and occupancy 3 give 1.68 + 0.18 - 0.28
        // + 0.35 - 0.15 = 1.78, and the noise adds 0.3 on average. The clip piles extreme values
        // up at the two limits.
        const double value = clip(0.42 * med_inc + 0.009 * house_age - 0.28 * inland + 0.35 * (latitude < 38.5 ? 1 : 0) -
                                      0.05 * ave_occup + r.normal(0.3, 0.45),
                                  0.15, 5.00001);
        const double row[] = {med_inc, house_age, ave_rooms, ave_bedrms, population, ave_occup, latitude, longitude, value};
        for (std::size_t j = 0; j < t.cols.size(); ++j) t.cols[j][i] = row[j];
    }
    return t;
}

SimTable synth_taiwan_credit(std::size_t n, std::uint64_t seed) {
    Rng r(seed);
    std::vector<std::string> names = {"LIMIT_BAL", "SEX", "EDUCATION", "MARRIAGE", "AGE", "PAY_0", "PAY_2", "PAY_3", "PAY_4",
                                      "PAY_5", "PAY_6"};
    for (int k = 1; k <= 6; ++k) names.push_back("BILL_AMT" + std::to_string(k));
    for (int k = 1; k <= 6; ++k) names.push_back("PAY_AMT" + std::to_string(k));
    names.push_back("FlagDefault");
    // Passes a copy, as names.size() is still needed for the row buffer.
    SimTable t = make(names, n);
    std::vector<double> row(names.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Limits are multiples of 10000: a draw of 133252 becomes 130000.
        const double limit = std::round(clip(std::exp(r.normal(11.8, 0.75)), 10000, 1000000) / 10000) * 10000;
        const double sex = 1 + (r.bernoulli(0.6) ? 1 : 0);
        const double education = 1 + r.choice({0.35, 0.47, 0.16, 0.02});
        const double marriage = 1 + r.choice({0.45, 0.53, 0.02});
        const double age = std::round(clip(r.normal(35.5, 9.2), 21, 79));
        // A hidden factor, not stored as a column, that ties repayment status, bills, payments and
        // default together. A limit above 100000 lowers it.
        const double risk = r.normal(0, 1) - 0.3 * std::log(limit / 1.0e5);
        double pay = std::round(clip(r.normal(-0.3 + 0.8 * risk, 1.0), -2, 8));
        double bill = std::max(0.0, limit * clip(r.beta(1.2, 2.0) + 0.1 * risk, 0.0, 1.2));
        std::size_t j = 0;
        row[j++] = limit;
        row[j++] = sex;
        row[j++] = education;
        row[j++] = marriage;
        row[j++] = age;
        std::vector<double> pays, bills, amounts;
        // Values are stored before they are advanced, so index 0 holds the starting draws and each
        // later one evolves from its predecessor. The bill is carried on unrounded and changes by
        // at most about 10% a step.
        for (int k = 0; k < 6; ++k) {
            pays.push_back(pay);
            bills.push_back(std::round(bill));
            amounts.push_back(std::round(std::max(0.0, bill * clip(r.beta(1.0, 6.0) - 0.05 * risk, 0.0, 1.0))));
            pay = std::round(clip(0.7 * pay + r.normal(0.1 * risk, 0.7), -2, 8));
            bill = std::max(0.0, bill * (0.9 + 0.2 * r.uniform()));
        }
        // Written group by group to match the order in which the names were built.
        for (double v : pays) row[j++] = v;
        for (double v : bills) row[j++] = v;
        for (double v : amounts) row[j++] = v;
        // Only the first status enters directly, and negative ones count as 0. Status 2, risk 0,
        // sex 1 and age 35 give -1.65 + 1.1 + 0.1 = -0.45, a default probability of about 0.39.
        const double z = -1.65 + 0.55 * std::max(0.0, pays[0]) + 0.35 * risk + 0.1 * (sex == 1 ? 1 : 0) - 0.004 * (age - 35);
        row[j++] = r.bernoulli(sigmoid(z)) ? 1 : 0;
        for (std::size_t c = 0; c < row.size(); ++c) t.cols[c][i] = row[c];
    }
    return t;
}

}  // namespace kernels
}  // namespace veltora
