#pragma once
// Random edits of a text for the mutation runs of the parsers: each call
// makes one to maxSteps edits, each picked among flipped bits, inserted
// delimiters, cuts, repeats, stray bytes and, where the run names them,
// pieces of its seed texts, long runs, decimal numbers and whole tokens.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

struct ZtMutator {
    std::string_view delimiters = {};                // the bytes the parser splits on
    int32_t maxSteps = 6;                            // edits per call, at most
    size_t longestRepeat = 64;                       // a copied stretch, at most
    const std::vector<std::string>* seeds = nullptr; // pieces of these are inserted
    size_t longestPiece = 64;
    std::string_view runBytes = {}; // long runs of one of these bytes
    size_t longestRun = 3000;
    uint32_t numberLimit = 0;             // decimal numbers below this (0: none)
    std::vector<std::string> tokens = {}; // whole texts inserted

    std::string operator()(std::string s, std::mt19937& rng) const {
        enum { eFlip, eDelimiters, eCut, eRepeat, eByte, ePiece, eRun, eNumber, eToken };
        std::vector<int> edits = {eFlip, eDelimiters, eCut, eRepeat, eByte};
        if (seeds && !seeds->empty())
            edits.push_back(ePiece);
        if (!runBytes.empty())
            edits.push_back(eRun);
        if (numberLimit)
            edits.push_back(eNumber);
        if (!tokens.empty())
            edits.push_back(eToken);
        int32_t steps = 1 + int32_t(rng() % uint32_t(maxSteps));
        for (int32_t i = 0; i < steps; i++) {
            size_t at = s.empty() ? 0 : rng() % s.size();
            switch (edits[rng() % edits.size()]) {
            case eFlip:
                if (!s.empty())
                    s[at] = char(s[at] ^ (1 << (rng() % 8)));
                break;
            case eDelimiters:
                if (!delimiters.empty())
                    s.insert(at, std::string(delimiters.substr(rng() % delimiters.size(), 1 + rng() % 3)));
                break;
            case eCut:
                if (!s.empty())
                    s.erase(at, 1 + rng() % 8);
                break;
            case eRepeat:
                if (!s.empty())
                    s.insert(at, s.substr(at, 1 + rng() % longestRepeat));
                break;
            case eByte:
                s.insert(at, 1, char(rng()));
                break;
            case ePiece: {
                const std::string& o = (*seeds)[rng() % seeds->size()];
                if (!o.empty())
                    s.insert(at, o.substr(rng() % o.size(), 1 + rng() % longestPiece));
                break;
            }
            case eRun:
                s.insert(at, std::string(1 + rng() % longestRun, runBytes[rng() % runBytes.size()]));
                break;
            case eNumber:
                s.insert(at, std::to_string(rng() % numberLimit) + (rng() % 2 ? "," : " "));
                break;
            default:
                s.insert(at, tokens[rng() % tokens.size()]);
                break;
            }
        }
        return s;
    }
};
