#pragma once
// Helpers of the record tests: chunk nodes, storage documents written in memory, and matrix comparison.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include "chunk_text.hpp"

namespace halvex::delvane_common::test {
/// A document holding one property element per chunk text; `node(i)` is the text node the readers take.
class ChunkDocument {
public:
    explicit ChunkDocument(const std::vector<std::string>& chunks)
    {
        auto product = document_.append_child("product");
        for (const auto& chunk : chunks)
            product.append_child("property").append_child(pugi::node_pcdata).set_value(chunk.c_str());
    }
    pugi::xml_node node(std::size_t index = 0) const
    {
        auto property = document_.child("product").first_child();
        for (std::size_t i = 0; i < index; ++i)
            property = property.next_sibling();
        return property.first_child();
    }

private:
    pugi::xml_document document_;
};

/// A storage document written in memory by `write`.
inline std::string storage_document(const std::function<void(cv::FileStorage&)>& write)
{
    cv::FileStorage storage(".xml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    write(storage);
    return storage.releaseAndGetString();
}

/// The chunk text of a document written by `write`.
inline std::string chunk(const std::function<void(cv::FileStorage&)>& write)
{
    return tools::synth::chunk_of_document(storage_document(write));
}

inline bool same_matrix(const cv::Mat& a, const cv::Mat& b)
{
    return a.size() == b.size() && a.type() == b.type() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

inline void expect_same_matrices(const std::vector<cv::Mat>& actual, const std::vector<cv::Mat>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i)
        EXPECT_TRUE(same_matrix(actual[i], expected[i])) << "matrix " << i;
}
}  // namespace halvex::delvane_common::test
