/*
 * Keeps one constant table that gives each law type code its places in the program: a toolbar
 * button, a slot in the ministry or local picker window, an entry in the search list and an entry
 * in the reader list, with -1 and a null caption where a code has no such place. Compile-time
 * checks stop the build unless each list position, each toolbar position and each picker slot is
 * held exactly once. The lists are built from the table on first use and kept for the life of the
 * program. Lookups turn a list caption back into its code after trimming blanks.
 */
#include "law/catalogue/catalogue.h"

#include <QStringList>
#include <algorithm>

namespace law {
namespace {

// clang-format off
constexpr CatalogueRow kRows[] = {
    // code, toolbar caption and position, picker, row, column, picker caption,
    // search-list position and entry, reader-list position and entry
    // Top-level categories
    {11,  "人大法律", 0,  Picker::None,     0,  0, nullptr,                    0,  "人大法律",                          0,  "人大法律"},
    {12,  "行政法规", 1,  Picker::None,     0,  0, nullptr,                    1,  "行政法规",                          1,  "行政法规"},
    {10,  "司法解释", 4,  Picker::None,     0,  0, nullptr,                    93, "司法解释",                          83, "司法解释"},
    {96,  "法律文书", 5,  Picker::None,     0,  0, nullptr,                    96, "法律文书",                          86, "法律文书"},
    {97,  "辩 护 词", 7,  Picker::None,     0,  0, nullptr,                    97, "精选辩护词",                        87, "精选辩护词"},
    {98,  "案例集锦", 6,  Picker::None,     0,  0, nullptr,                    94, "案例",                              84, "案例"},
    {100, nullptr,    -1, Picker::None,     0,  0, nullptr,                    95, "合同范本",                          85, "合同范本"},
    // Earlier ministry codes: only the reader's list names them
    {13,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             2,  "部门法规-财政部"},
    {14,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             3,  "部门法规-公安部"},
    {15,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             4,  "部门法规-司法部"},
    {16,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             5,  "部门法规-信息产业部"},
    {17,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             6,  "部门法规-电力工业部"},
    {18,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             7,  "部门法规-卫生部"},
    {19,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             8,  "部门法规-外贸部"},
    {20,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             9,  "部门法规-民政部"},
    {21,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             10, "部门法规-农业部"},
    {22,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             11, "部门法规-人事部"},
    {23,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             12, "部门法规-商业部"},
    {24,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             13, "部门法规-水利部"},
    {25,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             14, "部门法规-内贸部"},
    {26,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             15, "部门法规-国土资源部"},
    {27,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             16, "部门法规-交通部"},
    {28,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             17, "部门法规-教育部"},
    {29,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             18, "部门法规-劳动部"},
    {30,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             19, "部门法规-建设部"},
    {31,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             20, "部门法规-工商总局"},
    {32,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             21, "部门法规-广电总局"},
    {33,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             22, "部门法规-银行"},
    {34,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             23, "部门法规-保险"},
    {35,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             24, "部门法规-证券"},
    {36,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             25, "部门法规-新闻出版署"},
    {37,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             26, "部门法规-民航总局"},
    {38,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             27, "部门法规-海关"},
    {39,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             28, "部门法规-烟草"},
    {40,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             29, "部门法规-科学"},
    {41,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             30, "部门法规-环境保护"},
    {42,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             31, "部门法规-文化部"},
    {43,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             32, "部门法规-铁道部"},
    {44,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             33, "部门法规-计生委"},
    {45,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             34, "部门法规-经贸委"},
    {47,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             35, "部门法规-国家专利局"},
    {49,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             36, "部门法规-林业部"},
    {50,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             37, "部门法规-审计署"},
    {51,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             38, "部门法规-质检总局"},
    {52,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             39, "部门法规-商品检验局"},
    {53,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             40, "部门法规-计划委员会"},
    {54,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             41, "部门法规-工业"},
    {55,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             42, "部门法规-医药"},
    {56,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             43, "部门法规-地质矿产"},
    {57,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             44, "部门法规-国防"},
    {59,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             45, "部门法规-国资管理"},
    {60,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             46, "部门法规-税务总局"},
    {61,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             47, "部门法规-知识产权"},
    // Ministries and commissions
    {201, nullptr,    -1, Picker::Ministry, 1,  0, "财政部",                   2,  "部门法规-财政部",                   -1, nullptr},
    {202, nullptr,    -1, Picker::Ministry, 1,  1, "公安部",                   3,  "部门法规-公安部",                   -1, nullptr},
    {203, nullptr,    -1, Picker::Ministry, 6,  1, "司法部",                   4,  "部门法规-司法部",                   -1, nullptr},
    {204, nullptr,    -1, Picker::Ministry, 1,  2, "工业与信息化部",           5,  "部门法规-工业与信息化部",           -1, nullptr},
    {205, nullptr,    -1, Picker::Ministry, 1,  3, "卫生部",                   6,  "部门法规-卫生部",                   -1, nullptr},
    {206, nullptr,    -1, Picker::Ministry, 2,  0, "民政部",                   7,  "部门法规-民政部",                   -1, nullptr},
    {207, nullptr,    -1, Picker::Ministry, 2,  1, "农业部",                   8,  "部门法规-农业部",                   -1, nullptr},
    {208, nullptr,    -1, Picker::Ministry, 2,  2, "人力资源与社会保障部",     9,  "部门法规-人力资源与社会保障部",     -1, nullptr},
    {209, nullptr,    -1, Picker::Ministry, 1,  4, "商务部",                   10, "部门法规-商务部",                   -1, nullptr},
    {210, nullptr,    -1, Picker::Ministry, 3,  0, "水利部",                   11, "部门法规-水利部",                   -1, nullptr},
    {211, nullptr,    -1, Picker::Ministry, 3,  1, "国土资源部",               12, "部门法规-国土资源部",               -1, nullptr},
    {212, nullptr,    -1, Picker::Ministry, 2,  3, "文化部",                   13, "部门法规-文化部",                   -1, nullptr},
    {213, nullptr,    -1, Picker::Ministry, 6,  4, "监察部",                   14, "部门法规-监察部",                   -1, nullptr},
    {214, nullptr,    -1, Picker::Ministry, 5,  1, "外交部",                   15, "部门法规-外交部",                   -1, nullptr},
    {215, nullptr,    -1, Picker::Ministry, 4,  3, "国家安全部",               16, "部门法规-国家安全部",               -1, nullptr},
    {216, nullptr,    -1, Picker::Ministry, 4,  0, "国防部",                   17, "部门法规-国防部",                   -1, nullptr},
    {217, nullptr,    -1, Picker::Ministry, 4,  1, "铁道部",                   18, "部门法规-铁道部",                   -1, nullptr},
    {218, nullptr,    -1, Picker::Ministry, 2,  4, "交通运输部",               19, "部门法规-交通运输部",               -1, nullptr},
    {219, nullptr,    -1, Picker::Ministry, 5,  0, "教育部",                   20, "部门法规-教育部",                   -1, nullptr},
    {220, nullptr,    -1, Picker::Ministry, 3,  2, "住房与城乡建设部",         21, "部门法规-住房和城乡建设部",         -1, nullptr},
    {221, nullptr,    -1, Picker::Ministry, 3,  3, "科学技术部",               22, "部门法规-科学技术部",               -1, nullptr},
    {222, nullptr,    -1, Picker::Ministry, 3,  4, "环境保护部",               23, "部门法规-环境保护部",               -1, nullptr},
    {223, nullptr,    -1, Picker::Ministry, 4,  2, "国家工商行政管理局",       24, "部门法规-国家工商行政管理局",       -1, nullptr},
    {224, nullptr,    -1, Picker::Ministry, 5,  2, "国家广播电视总局",         25, "部门法规-国家广播电影电视总局",     -1, nullptr},
    {225, nullptr,    -1, Picker::Ministry, 6,  2, "国家安全生产总局",         26, "部门法规-国家安全生产监督管理局",   -1, nullptr},
    {227, nullptr,    -1, Picker::Ministry, 7,  2, "国家烟草专卖局",           27, "部门法规-国家烟草专卖局",           -1, nullptr},
    {228, nullptr,    -1, Picker::Ministry, 6,  0, "国家体育局",               28, "部门法规-国家体育总局",             -1, nullptr},
    {229, nullptr,    -1, Picker::Ministry, 7,  0, "税务总局",                 29, "部门法规-国家税务总局",             -1, nullptr},
    {230, nullptr,    -1, Picker::Ministry, 7,  1, "知识产权局",               30, "部门法规-国家知识产权局",           -1, nullptr},
    {231, nullptr,    -1, Picker::Ministry, 8,  0, "国家统计局",               31, "部门法规-国家统计局",               -1, nullptr},
    {232, nullptr,    -1, Picker::Ministry, 8,  1, "国家海洋局",               32, "部门法规-国家海洋局",               -1, nullptr},
    {233, nullptr,    -1, Picker::Ministry, 8,  2, "国家外汇管理局",           33, "部门法规-国家外汇管理局",           -1, nullptr},
    {234, nullptr,    -1, Picker::Ministry, 4,  4, "国家测绘局",               34, "部门法规-国家测绘局",               -1, nullptr},
    {235, nullptr,    -1, Picker::Ministry, 9,  0, "国家粮食局",               35, "部门法规-国家粮食局",               -1, nullptr},
    {236, nullptr,    -1, Picker::Ministry, 9,  1, "国家信访局",               36, "部门法规-国家信访局",               -1, nullptr},
    {237, nullptr,    -1, Picker::Ministry, 5,  3, "国家林业局",               37, "部门法规-国家林业局",               -1, nullptr},
    {238, nullptr,    -1, Picker::Ministry, 9,  2, "国家宗教事务局",           38, "部门法规-国家宗教事务局",           -1, nullptr},
    {239, nullptr,    -1, Picker::Ministry, 10, 1, "国家质量监督检验检疫总局", 39, "部门法规-国家质量监督检验检疫总局", -1, nullptr},
    {240, nullptr,    -1, Picker::Ministry, 10, 0, "国家中医药管理局",         40, "部门法规-国家中医药管理局",         -1, nullptr},
    {241, nullptr,    -1, Picker::Ministry, 11, 0, "国家机关事务管理局",       41, "部门法规-国家机关事务管理局",       -1, nullptr},
    {242, nullptr,    -1, Picker::Ministry, 11, 1, "中国银行业监督委员会",     42, "部门法规-中国银行业监督管理委员会", -1, nullptr},
    {243, nullptr,    -1, Picker::Ministry, 12, 1, "中国证券业监督委员会",     43, "部门法规-中国证券监督管理委员会",   -1, nullptr},
    {244, nullptr,    -1, Picker::Ministry, 12, 0, "中国保险监督管理委员会",   44, "部门法规-中国保险监督管理委员会",   -1, nullptr},
    {245, nullptr,    -1, Picker::Ministry, 13, 0, "国家人口和计划生育委员会", 45, "部门法规-国家人口和计划生育委员会", -1, nullptr},
    {246, nullptr,    -1, Picker::Ministry, 10, 2, "国防科学技术工业委员会",   46, "部门法规-国防科学技术工业委员会",   -1, nullptr},
    {247, nullptr,    -1, Picker::Ministry, 13, 2, "国家电力监管委员会",       47, "部门法规-国家电力监管委员会",       -1, nullptr},
    {248, nullptr,    -1, Picker::Ministry, 11, 2, "国家民族事务委员会",       48, "部门法规-国家民族事务委员会",       -1, nullptr},
    {249, nullptr,    -1, Picker::Ministry, 13, 1, "国务院国有资产监督委员会", 49, "部门法规-国务院国有资产监督委员会", -1, nullptr},
    {250, nullptr,    -1, Picker::Ministry, 12, 2, "国家发展和改革委员会",     50, "部门法规-国家发展和改革委员会",     -1, nullptr},
    {251, nullptr,    -1, Picker::Ministry, 7,  4, "中国人民银行",             51, "部门法规-中国人民银行",             -1, nullptr},
    {252, nullptr,    -1, Picker::Ministry, 5,  4, "新闻出版署",               52, "部门法规-国家新闻出版署",           -1, nullptr},
    {253, nullptr,    -1, Picker::Ministry, 7,  3, "海关总署",                 53, "部门法规-海关总署",                 -1, nullptr},
    {254, nullptr,    -1, Picker::Ministry, 6,  3, "审计署",                   54, "部门法规-审计署",                   -1, nullptr},
    {255, nullptr,    -1, Picker::Ministry, 8,  3, "国家旅游局",               55, "部门法规-国家旅游局",               -1, nullptr},
    {256, nullptr,    -1, Picker::Ministry, 8,  4, "国家文物局 ",              56, "部门法规-国家文物局",               -1, nullptr},
    {258, nullptr,    -1, Picker::Ministry, 9,  3, "国家地震局",               57, "部门法规-国家地震局",               -1, nullptr},
    {259, nullptr,    -1, Picker::Ministry, 9,  4, "外国专家局",               58, "部门法规-国家外国专家局",           -1, nullptr},
    {99,  nullptr,    -1, Picker::Ministry, 14, 0, "其    它",                 59, "部门法规-其它",                     48, "部门法规-其它"},
    // Local regulations; the reader's "地方法规-上海省" means the city and stores its code
    {63,  nullptr,    -1, Picker::Local,    1,  0, "北京市",                   60, "地方法规-北京市",                   49, "地方法规-北京市"},
    {64,  nullptr,    -1, Picker::Local,    1,  1, "天津市",                   61, "地方法规-天津市",                   50, "地方法规-天津市"},
    {65,  nullptr,    -1, Picker::Local,    1,  2, "黑龙江",                   62, "地方法规-黑龙江",                   51, "地方法规-黑龙江"},
    {66,  nullptr,    -1, Picker::Local,    1,  3, "吉林省 ",                  63, "地方法规-吉林省",                   52, "地方法规-吉林省"},
    {67,  nullptr,    -1, Picker::Local,    1,  4, "辽宁省",                   64, "地方法规-辽宁省",                   53, "地方法规-辽宁省"},
    {68,  nullptr,    -1, Picker::Local,    2,  0, "河北省",                   65, "地方法规-河北省",                   54, "地方法规-河北省"},
    {69,  nullptr,    -1, Picker::Local,    2,  1, "山西省",                   66, "地方法规-山西省",                   55, "地方法规-山西省"},
    {70,  nullptr,    -1, Picker::Local,    2,  2, "内蒙古",                   67, "地方法规-内蒙古",                   56, "地方法规-内蒙古"},
    {71,  nullptr,    -1, Picker::Local,    2,  3, "山东省",                   68, "地方法规-山东省",                   57, "地方法规-山东省"},
    {72,  nullptr,    -1, Picker::Local,    2,  4, "河南省",                   69, "地方法规-河南省",                   58, "地方法规-河南省"},
    {73,  nullptr,    -1, Picker::Local,    3,  0, "江苏省",                   70, "地方法规-江苏省",                   59, "地方法规-江苏省"},
    {74,  nullptr,    -1, Picker::None,     0,  0, nullptr,                    -1, nullptr,                             60, "地方法规-上海省"},
    {74,  nullptr,    -1, Picker::Local,    3,  1, "上海市",                   71, "地方法规-上海市",                   61, "地方法规-上海市"},
    {75,  nullptr,    -1, Picker::Local,    3,  2, "安徽省",                   72, "地方法规-安徽省",                   62, "地方法规-安徽省"},
    {76,  nullptr,    -1, Picker::Local,    3,  3, "浙江省",                   73, "地方法规-浙江省",                   63, "地方法规-浙江省"},
    {77,  nullptr,    -1, Picker::Local,    3,  4, "江西省",                   74, "地方法规-江西省",                   64, "地方法规-江西省"},
    {78,  nullptr,    -1, Picker::Local,    4,  0, "福建省",                   75, "地方法规-福建省",                   65, "地方法规-福建省"},
    {79,  nullptr,    -1, Picker::Local,    4,  1, "湖北省",                   76, "地方法规-湖北省",                   66, "地方法规-湖北省"},
    {80,  nullptr,    -1, Picker::Local,    4,  2, "湖南省",                   77, "地方法规-湖南省",                   67, "地方法规-湖南省"},
    {81,  nullptr,    -1, Picker::Local,    4,  3, "广东省",                   78, "地方法规-广东省",                   68, "地方法规-广东省"},
    {82,  nullptr,    -1, Picker::Local,    4,  4, "广  西",                   79, "地方法规-广西自治区",               69, "地方法规-广西自治区"},
    {83,  nullptr,    -1, Picker::Local,    5,  0, "宁  夏",                   80, "地方法规-宁夏自治区",               70, "地方法规-宁夏自治区"},
    {84,  nullptr,    -1, Picker::Local,    5,  1, "陕西省",                   81, "地方法规-陕西省",                   71, "地方法规-陕西省"},
    {86,  nullptr,    -1, Picker::Local,    5,  2, "新  疆",                   82, "地方法规-新疆自治区",               72, "地方法规-新疆自治区"},
    {85,  nullptr,    -1, Picker::Local,    5,  3, "甘肃省",                   83, "地方法规-甘肃省",                   73, "地方法规-甘肃省"},
    {87,  nullptr,    -1, Picker::Local,    5,  4, "西  藏",                   84, "地方法规-西藏自治区",               74, "地方法规-西藏自治区"},
    {88,  nullptr,    -1, Picker::Local,    6,  0, "青海省",                   85, "地方法规-青海省",                   75, "地方法规-青海省"},
    {89,  nullptr,    -1, Picker::Local,    6,  1, "四川省",                   86, "地方法规-四川省",                   76, "地方法规-四川省"},
    {90,  nullptr,    -1, Picker::Local,    6,  2, "重庆市",                   87, "地方法规-重庆市",                   77, "地方法规-重庆市"},
    {91,  nullptr,    -1, Picker::Local,    6,  3, "云南省",                   88, "地方法规-云南省",                   78, "地方法规-云南省"},
    {92,  nullptr,    -1, Picker::Local,    6,  4, "贵州省",                   89, "地方法规-贵州省",                   79, "地方法规-贵州省"},
    {93,  nullptr,    -1, Picker::Local,    7,  0, "海南省",                   90, "地方法规-海南省",                   80, "地方法规-海南省"},
    {94,  nullptr,    -1, Picker::Local,    7,  1, "香  港",                   91, "地方法规-香港",                     81, "地方法规-香港"},
    {95,  nullptr,    -1, Picker::Local,    7,  2, "澳  门",                   92, "地方法规-澳门",                     82, "地方法规-澳门"},
};
// clang-format on

struct ToolbarPickerButton {
    // Text of a toolbar button that opens a picker window instead of listing one type code.
    const char* caption;
    // Toolbar position 0 to 7; no table row may use the same toolbarPos, which toolbarComplete
    // checks.
    int pos;
    Picker picker;
};

// The two toolbar slots, 2 and 3, that the table rows leave free; toolbarCategories gives them
// code -1.
constexpr ToolbarPickerButton kToolbarPickers[] = {
    {"部委法规", 2, Picker::Ministry},
    {"地方法规", 3, Picker::Local},
};

// Search list length: positions 0 to 97, with 0 and 1 the first top-level categories, 2 to 59 the
// ministries, 60 to 92 the local regions and 93 to 97 the remaining top-level categories.
constexpr int kSearchCount = 98;
// Reader list length: positions 0 to 87, with the earlier ministry codes 13 to 61 at 2 to 47, 其它
// at 48, the local entries at 49 to 82 (two of them for code 74) and the other top-level
// categories at 83 to 87.
constexpr int kReaderCount = 88;
// Six buttons come from table rows and two from kToolbarPickers.
constexpr int kToolbarCount = 8;

// Buttons per row of each picker window.
constexpr int columnsInRow(Picker picker, int row) {
    // Ministry window: rows 1 to 9 hold five buttons, rows 10 to 13 three and row 14 one, so 45 +
    // 12 + 1 = 58. Any other row holds none, so a table row placed there fails
    // pickerSlotsComplete.
    if (picker == Picker::Ministry)
        return row >= 1 && row <= 9 ? 5 : row >= 10 && row <= 13 ? 3 : row == 14 ? 1 : 0;
    // Local window: rows 1 to 6 of five and row 7 of three, so 30 + 3 = 33.
    if (picker == Picker::Local)
        return row >= 1 && row <= 6 ? 5 : row == 7 ? 3 : 0;
    // Picker::None has no window and therefore no slots.
    return 0;
}

// Sums rows 1 to 14, the highest row either window uses. It is constexpr so the static_asserts
// below can call it.
constexpr int slotCount(Picker picker) {
    int n = 0;
    for (int row = 1; row <= 14; ++row)
        n += columnsInRow(picker, row);
    return n;
}

// Every list position is taken exactly once and every picker slot holds exactly one button.
constexpr bool positionsComplete(int CatalogueRow::*pos, const char* CatalogueRow::*text, int count) {
    // The member pointers pick which position and text columns are checked, so one function serves
    // both lists. First pass: each position 0..count-1 must be claimed by exactly one row. A gap
    // would leave a default item in the built list, and a duplicate would let one row overwrite
    // another.
    for (int i = 0; i < count; ++i) {
        int hits = 0;
        for (const auto& r : kRows)
            hits += r.*pos == i ? 1 : 0;
        if (hits != 1)
            return false;
    }
    // Second pass: a position lies in -1..count-1, and a row has list text exactly when it has a
    // position, so buildList never reads a null caption or writes past the list.
    for (const auto& r : kRows) {
        if (r.*pos >= count || r.*pos < -1 || (r.*pos >= 0) != (r.*text != nullptr))
            return false;
    }
    return true;
}

constexpr bool pickerSlotsComplete(Picker picker) {
    int n = 0;
    for (const auto& r : kRows) {
        if (r.picker != picker)
            continue;
        // Each row of this picker needs a caption and a column inside its row's width. A row
        // outside the window has width 0, so any column fails there.
        if (r.pickerCaption == nullptr || r.pickerColumn < 0 || r.pickerColumn >= columnsInRow(picker, r.pickerRow))
            return false;
        // No other row of the same picker may sit in the same row and column.
        for (const auto& o : kRows) {
            if (&o != &r && o.picker == picker && o.pickerRow == r.pickerRow && o.pickerColumn == r.pickerColumn)
                return false;
        }
        ++n;
    }
    // Valid, distinct slots that number exactly slotCount fill the whole window, for example 58
    // ministry rows for 58 ministry slots.
    return n == slotCount(picker);
}

constexpr bool toolbarComplete() {
    for (const auto& r : kRows) {
        // A row has a toolbar caption exactly when it has a toolbar position, and that position
        // stays below 8.
        if ((r.toolbarPos >= 0) != (r.toolbarCaption != nullptr) || r.toolbarPos >= kToolbarCount)
            return false;
    }
    // Each of the eight positions is claimed once, counting table rows and picker buttons
    // together.
    for (int i = 0; i < kToolbarCount; ++i) {
        int hits = 0;
        for (const auto& r : kRows)
            hits += r.toolbarPos == i ? 1 : 0;
        for (const auto& b : kToolbarPickers)
            hits += b.pos == i ? 1 : 0;
        if (hits != 1)
            return false;
    }
    return true;
}

// These checks run at compile time. An edit to kRows that leaves a gap, a duplicate or a position
// out of range stops the build instead of producing a wrong list.
static_assert(positionsComplete(&CatalogueRow::searchPos, &CatalogueRow::searchEntry, kSearchCount));
static_assert(positionsComplete(&CatalogueRow::readerPos, &CatalogueRow::readerEntry, kReaderCount));
// The expected slot counts are fixed too, so a change to columnsInRow needs matching table rows.
static_assert(pickerSlotsComplete(Picker::Ministry) && slotCount(Picker::Ministry) == 58);
static_assert(pickerSlotsComplete(Picker::Local) && slotCount(Picker::Local) == 33);
static_assert(toolbarComplete());

// Creates count default items and puts each row's text and code at its position. The
// static_asserts guarantee that each index is in range and that each item is set exactly once.
// Example: the row for code 10 lands at search index 93 and reader index 83 as 司法解释.
QList<CategoryItem> buildList(int CatalogueRow::*pos, const char* CatalogueRow::*text, int count) {
    QList<CategoryItem> items(count);
    for (const auto& r : kRows) {
        if (r.*pos >= 0)
            items[r.*pos] = {QString::fromUtf8(r.*text), r.code};
    }
    return items;
}

// Trims only the key, then returns the code of the first item whose caption equals it exactly, or
// nothing when no caption matches. Example: " 人大法律 " gives 11. The two reader entries 地方法规-上海省 and
// 地方法规-上海市 both give 74.
std::optional<int> lookup(const QList<CategoryItem>& items, const QString& text) {
    const QString key = trimBlanks(text);
    for (const auto& item : items) {
        if (item.caption == key)
            return item.code;
    }
    return std::nullopt;
}

} // namespace

// A view of the whole static table in table order, including the second row for code 74. It stays
// valid for the life of the program.
std::span<const CatalogueRow> catalogueRows() {
    return kRows;
}

// Built on the first call and kept. The returned reference stays valid, and each item's index is
// its row's searchPos.
const QList<CategoryItem>& searchCategoryList() {
    static const QList<CategoryItem> list =
        buildList(&CatalogueRow::searchPos, &CatalogueRow::searchEntry, kSearchCount);
    return list;
}

// Built on the first call and kept; each item's index is its row's readerPos.
const QList<CategoryItem>& readerCategoryList() {
    static const QList<CategoryItem> list =
        buildList(&CatalogueRow::readerPos, &CatalogueRow::readerEntry, kReaderCount);
    return list;
}

// Keeps the list order, so index i of the result is the caption of item i.
QStringList captions(const QList<CategoryItem>& items) {
    QStringList out;
    out.reserve(items.size());
    for (const auto& item : items)
        out << item.caption;
    return out;
}

// Strips leading and trailing characters whose code is at most 0x20, that is the space and control
// characters such as tab and newline. Inner blanks and the full-width space U+3000 stay. Example:
// "\t司法解释 " gives "司法解释".
QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    // begin stops at end, so a string of only blanks gives begin == end and an empty result.
    while (begin < end && text.at(begin).unicode() <= 0x20)
        ++begin;
    // The end > begin bound keeps this loop from passing the first one.
    while (end > begin && text.at(end - 1).unicode() <= 0x20)
        --end;
    return text.mid(begin, end - begin);
}

// The search list maps ministry captions to the newer codes, for example 部门法规-财政部 to 201.
std::optional<int> searchTypeCode(const QString& text) {
    return lookup(searchCategoryList(), text);
}

// The reader list maps to the earlier codes where they differ, so 部门法规-财政部 gives 13 here.
std::optional<int> readerTypeCode(const QString& text) {
    return lookup(readerCategoryList(), text);
}

// Collects the caption, code, row and column of each row of one picker, then sorts by row and then
// by column, so the buttons come in reading order. For the ministry window that starts with 财政部
// (1,0), 公安部 (1,1), 工业与信息化部 (1,2). Captions keep their inner and trailing blanks, as in "广  西".
QList<PickerButton> pickerButtons(Picker picker) {
    QList<PickerButton> buttons;
    for (const auto& r : kRows) {
        // Picker::None yields an empty list, although many rows carry that value.
        if (picker != Picker::None && r.picker == picker)
            buttons.append({QString::fromUtf8(r.pickerCaption), r.code, r.pickerRow, r.pickerColumn});
    }
    // std::sort is not stable, but no two buttons of one picker share a slot, so the order is
    // fully determined.
    std::sort(buttons.begin(), buttons.end(), [](const PickerButton& a, const PickerButton& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    });
    return buttons;
}

// Built once. Positions taken from table rows carry their code and Picker::None, and positions
// taken from kToolbarPickers carry code -1 and their picker. In order: 人大法律 11, 行政法规 12, 部委法规,
// 地方法规, 司法解释 10, 法律文书 96, 案例集锦 98, 辩 护 词 97. Code 100 has no button.
const QList<ToolbarCategory>& toolbarCategories() {
    static const QList<ToolbarCategory> list = [] {
        // Eight default entries, each of which is then set exactly once, as toolbarComplete
        // guarantees.
        QList<ToolbarCategory> items(kToolbarCount);
        for (const auto& r : kRows) {
            if (r.toolbarPos >= 0)
                items[r.toolbarPos] = {QString::fromUtf8(r.toolbarCaption), r.code, Picker::None};
        }
        // The picker buttons fill the two positions that no table row holds.
        for (const auto& b : kToolbarPickers)
            items[b.pos] = {QString::fromUtf8(b.caption), -1, b.picker};
        return items;
    }();
    return list;
}

} // namespace law
