/*
 * These cases build transitions from variant maps, JSON objects and XML elements, then check the
 * typed getters, the error text and the forms written back. Most dictionary cases start from one
 * valid layer map, change or remove a few keys, and pass it through a helper that yields either a
 * filled object or null. The error string is reused within a case, so each expected message
 * belongs to the failed read just before it. Other cases cover the preset lists, the option flags,
 * the mix point arithmetic and the change notifications.
 */
#include <gtest/gtest.h>

#include <QDomDocument>
#include <QJsonObject>

#include "platform/foundation/NotificationCenter.h"
#include "playout/transitions/QLNLayerTransition.h"
#include "playout/transitions/QLNMovieTransition.h"
#include "playout/transitions/QLNShaderTransition.h"

namespace
{
// Every call builds a new map, so a case can remove or replace keys without touching another case.
// The mix points fit the duration of 1.0: A ends at 1.0 and B starts at 0.0.
QVariantMap layerDictionary()
{
    return {{"uniqueID", "Push"}, {"displayName", "Push"}, {"transitionType", "layer"},
            {"duration", 1.0},    {"itemAEndOffset", 1.0}, {"itemBStartOffset", 0.0},
            {"option", "topLeft"}};
}

// The object is handed out only when initWithDictionary accepts the map, so a partly filled one
// never reaches a test. T decides which reader runs; reading the same layer map as the base
// QLNTransition exercises the shared part alone.
template <class T> std::shared_ptr<T> read(const QVariantMap& d, QString* error)
{
    auto t = std::make_shared<T>();
    return t->initWithDictionary(d, error) ? t : nullptr;
}
} // namespace

// One bad key gives the "Value for key" wording, while several give a comma-separated list.
TEST(TransitionModel, MissingKeysAreNamedInOrder)
{
    QVariantMap d = layerDictionary();
    d.remove("displayName");
    QString error;
    EXPECT_FALSE(read<QLNLayerTransition>(d, &error));
    EXPECT_EQ(error, "Value for key: displayName is missing or invalid");

    // Starts again from a full map, so displayName is back and only the two keys damaged here may
    // be named. The expected order, uniqueID before duration, is neither the order of the edits
    // nor the alphabetical order of a QVariantMap.
    d = layerDictionary();
    d.remove("duration");
    d.insert("uniqueID", 12); // wrong kind counts as missing
    EXPECT_FALSE(read<QLNLayerTransition>(d, &error));
    EXPECT_EQ(error, "Some required values are missing for keys: uniqueID,duration");

    d = layerDictionary();
    // The key is present and is a string, but the word is not a known type. It is reported exactly
    // like a missing key.
    d.insert("transitionType", "sideways");
    EXPECT_FALSE(read<QLNTransition>(d, &error));
    EXPECT_EQ(error, "Value for key: transitionType is missing or invalid");
}

// The two mix points can be given in seconds, through a cut frame, or as frame counts with a rate.
// The base map for this case has neither seconds key, so each later step shows what a substitute
// achieves by itself.
TEST(TransitionModel, CutFrameAndFrameOffsets)
{
    QVariantMap d = layerDictionary();
    d.remove("itemAEndOffset");
    d.remove("itemBStartOffset");
    QString error;
    EXPECT_FALSE(read<QLNLayerTransition>(d, &error));
    EXPECT_EQ(error, "Some required values are missing for keys: itemAEndOffset,itemBStartOffset");

    QVariantMap cut = d;
    // The cut frame makes both seconds keys optional. The offsets become 1.0 and 0.0, with the
    // duration at 1.0; the 12 itself shows up in neither.
    cut.insert("CutFrameNumber", 12);
    auto t = read<QLNLayerTransition>(cut, &error);
    ASSERT_TRUE(t);
    EXPECT_DOUBLE_EQ(t->itemAEndOffset(), 1.0);
    EXPECT_DOUBLE_EQ(t->itemBStartOffset(), 0.0);

    QVariantMap frames = d;
    // Frame offsets are divided by the rate: 10 / 25 = 0.4 s for the end of A and 5 / 25 = 0.2 s
    // for the start of B.
    frames.insert("movieFrameRate", 25);
    frames.insert("itemAEndFrameOffset", 10);
    frames.insert("itemBStartFrameOffset", 5);
    t = read<QLNLayerTransition>(frames, &error);
    ASSERT_TRUE(t);
    EXPECT_DOUBLE_EQ(t->itemAEndOffset(), 0.4);
    EXPECT_DOUBLE_EQ(t->itemBStartOffset(), 0.2);

    // With a usable rate, a frame offset of the wrong kind is reported under its own key, not
    // under the seconds key it replaces.
    frames.insert("itemAEndFrameOffset", "ten");
    EXPECT_FALSE(read<QLNLayerTransition>(frames, &error));
    EXPECT_EQ(error, "Value for key: itemAEndFrameOffset is missing or invalid");

    frames.insert("movieFrameRate", 1); // a rate of 1 or less does not count
    // The valid frame offset is put back so that the rate is the only reason left to fail. The
    // message then names the seconds keys again, as if no frame values had been given.
    frames.insert("itemAEndFrameOffset", 10);
    EXPECT_FALSE(read<QLNLayerTransition>(frames, &error));
    EXPECT_EQ(error, "Some required values are missing for keys: itemAEndOffset,itemBStartOffset");
}

// The map carries no layer kind of its own: "Push" as the unique ID selects it. The option is a
// set of flags, and "topLeft" reads as 9, which is left (8) plus top (1).
TEST(TransitionModel, LayerKindAndOptionFollowTheUniqueID)
{
    QString error;
    auto push = read<QLNLayerTransition>(layerDictionary(), &error);
    ASSERT_TRUE(push);
    EXPECT_EQ(push->transitionType(), QLNLayerTransitionPush);
    EXPECT_EQ(push->option(), 9);
    // Writing and reading again must give the same flags, since the dictionary stores the option
    // as a word and not as a number.
    auto back = read<QLNLayerTransition>(push->dictionaryRepresentation(), &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->option(), 9);
    EXPECT_EQ(push->dictionaryRepresentation().value("option"), "topLeft");

    QVariantMap other = layerDictionary();
    // An unfamiliar unique ID is still a valid transition, but its kind is None. The "topLeft" in
    // the map is then dropped: the option reads 0 and the key is left out when writing.
    other.insert("uniqueID", "Spin");
    auto spin = read<QLNLayerTransition>(other, &error);
    ASSERT_TRUE(spin);
    EXPECT_EQ(spin->transitionType(), QLNLayerTransitionNone);
    EXPECT_EQ(spin->option(), 0);
    EXPECT_FALSE(spin->dictionaryRepresentation().contains("option"));

    QVariantMap unknownKey = layerDictionary();
    // The unique ID is still "Push" here, so the 0 comes from the unknown word alone. Such a word
    // does not make the read fail.
    unknownKey.insert("option", "diagonal");
    EXPECT_EQ(read<QLNLayerTransition>(unknownKey, &error)->option(), 0);
}

TEST(TransitionModel, DurationScalesMixPointsOnlyFromAPositiveDuration)
{
    QLNLayerTransition t;
    t.setItemAEndOffset(1.0);
    t.setItemBStartOffset(0.0);
    // With true as second argument the mix points keep their place relative to the duration. The
    // expected 1.0 * 2.0 / 1.0 = 2.0 relies on a new object having a duration of 1.0.
    t.setDuration(2.0, true);
    EXPECT_DOUBLE_EQ(t.itemAEndOffset(), 2.0);
    EXPECT_DOUBLE_EQ(t.itemBStartOffset(), 0.0);
    // With false only the duration changes, so A still ends at 2.0 of the 3.0 seconds.
    t.setDuration(3.0, false);
    EXPECT_DOUBLE_EQ(t.itemAEndOffset(), 2.0);

    // From a duration of 0 there is no ratio: the mix points stay numbers.
    t.setDuration(0.0, false);
    // Scaling by 1.5 / 0 would turn the end of A into infinity and the start of B, 0 times
    // infinity, into NaN. The duration itself must still be taken over.
    t.setDuration(1.5, true);
    EXPECT_DOUBLE_EQ(t.duration(), 1.5);
    EXPECT_DOUBLE_EQ(t.itemAEndOffset(), 2.0);
    EXPECT_DOUBLE_EQ(t.itemBStartOffset(), 0.0);
}

TEST(TransitionModel, InvertedOptionsAndOptionTables)
{
    // Inverting swaps left (8) with right (32) and top (1) with bottom (4), so 9 = 8 + 1 becomes
    // 32 + 4 = 36. A value holding both sides of a pair, such as 5 = 1 + 4, maps to itself, and 64
    // has no opposite.
    EXPECT_EQ(QLNLayerTransition::invertedOption(9), 36);
    EXPECT_EQ(QLNLayerTransition::invertedOption(18), 18);
    EXPECT_EQ(QLNLayerTransition::invertedOption(5), 5);
    EXPECT_EQ(QLNLayerTransition::invertedOption(8), 32);
    EXPECT_EQ(QLNLayerTransition::invertedOption(64), 64);
    // Kind 0 still offers one choice, the option 0, so its list is not empty.
    EXPECT_EQ(QLNLayerTransition::availableOptionsForTransitionType(0), QList<int32_t>{0});
    EXPECT_EQ(QLNLayerTransition::availableOptionsForTransitionType(3).size(), 14);
    EXPECT_EQ(QLNBasicAnimation::keyFromAnimationOption(40), "left+right");
    EXPECT_EQ(QLNBasicAnimation::stringFromAnimationOption(64), "Frame");
    // A number that matches no option has no key, which tests as false. The opposite direction has
    // no such signal: an unknown word gives 0.
    EXPECT_FALSE(QLNBasicAnimation::keyFromAnimationOption(3));
    EXPECT_EQ(QLNBasicAnimation::optionFromString("top+bottom"), 5);
    EXPECT_EQ(QLNBasicAnimation::optionFromString("nowhere"), 0);
}

TEST(TransitionModel, LayerPresetsAndTheirAnimations)
{
    const auto& presets = QLNLayerTransition::availableTransitions();
    ASSERT_EQ(presets.size(), 5);
    // Comparing addresses proves that the list is built once and handed out by reference, so the
    // preset objects are shared by all callers.
    EXPECT_EQ(&presets, &QLNLayerTransition::availableTransitions()); // kept
    QStringList names;
    for (const auto& t : presets)
        names << t->name();
    EXPECT_EQ(names, (QStringList{"Cross Fade", "Push", "Fade Out Fade In", "Cover", "Reveal"}));
    // The factories return the base type, so the cast is needed to reach the layer animations.
    // Both mix points lie at 0.5: A ends exactly where B starts.
    auto fofi = std::static_pointer_cast<QLNLayerTransition>(QLNLayerTransition::fadeOutFadeInTransition());
    EXPECT_DOUBLE_EQ(fofi->itemAEndOffset(), 0.5);
    EXPECT_DOUBLE_EQ(fofi->itemBStartOffset(), 0.5);
    EXPECT_EQ(fofi->itemABasicAnimation()->duration(), 1.0);

    auto cross = std::static_pointer_cast<QLNLayerTransition>(QLNLayerTransition::crossFadeTransition());
    EXPECT_EQ(cross->itemABasicAnimation()->type(), QLNBasicAnimationTypeFade);
    EXPECT_DOUBLE_EQ(cross->itemBBasicAnimation()->duration(), 0.5);
    // This compares pointers, not contents: each call makes a new animation, so changing one that
    // was returned does not alter the next.
    EXPECT_NE(cross->itemABasicAnimation(), cross->itemABasicAnimation()); // fresh each time

    auto push = std::static_pointer_cast<QLNLayerTransition>(QLNLayerTransition::pushLayerTransition());
    EXPECT_EQ(push->itemABasicAnimation()->type(), QLNBasicAnimationTypePush);
    // A and B get opposite flags, left (8) and right (32), the same pair that invertedOption
    // swaps.
    EXPECT_EQ(push->itemABasicAnimation()->option(), 8);
    EXPECT_EQ(push->itemBBasicAnimation()->option(), 32);
    auto cover = std::static_pointer_cast<QLNLayerTransition>(QLNLayerTransition::coverTransition());
    // Cover gives A no animation of its own.
    EXPECT_EQ(cover->itemABasicAnimation()->type(), QLNBasicAnimationTypeNone);
    EXPECT_EQ(QLNLayerTransition::transitionTypeWithTransitionUniqueID("Reveal"), QLNLayerTransitionReveal);
}

TEST(TransitionModel, ShaderPresetsAndTypeNames)
{
    const auto& presets = QLNShaderTransition::availableTransitions();
    ASSERT_EQ(presets.size(), 37);
    EXPECT_EQ(presets.first()->name(), "WipeCornersInFourBoxes None");
    // The ID joins the type name and the option key with an underscore; the display name uses a
    // space and a capital letter.
    EXPECT_EQ(presets.first()->uniqueID(), "WipeCornersInFourBoxes_none");
    EXPECT_EQ(presets.at(1)->uniqueID(), "WipeSingleBox_top");
    EXPECT_EQ(presets.at(1)->name(), "WipeSingleBox Top");
    EXPECT_EQ(presets.last()->uniqueID(), "FadeInFadeOut_none");
    // Numbers without a name, negative ones included, give a placeholder holding the number. An
    // unknown name gives -1, which no valid type uses.
    EXPECT_EQ(QLNShaderTransition::stringFromShaderAnimationType(12), "Missing Name (12)");
    EXPECT_EQ(QLNShaderTransition::stringFromShaderAnimationType(-1), "Missing Name (-1)");
    EXPECT_EQ(QLNShaderTransition::shaderAnimationTypeFromString("Wobble"), -1);
    EXPECT_TRUE(QLNShaderTransition::availableOptionsForTransitionType(12).isEmpty());
    QLNShaderTransition fresh;
    // Type 3 is the one written as "shader"; option 8 is left.
    EXPECT_EQ(fresh.type(), 3u);
    EXPECT_EQ(fresh.shaderAnimationType(), 9);
    EXPECT_EQ(fresh.shaderAnimationOption(), 8);

    QString error;
    // The dynamic cast checks that copy(), called through the base type, keeps the shader class
    // and does not slice it.
    auto copy = std::dynamic_pointer_cast<QLNShaderTransition>(presets.at(5)->copy());
    ASSERT_TRUE(copy);
    auto original = std::static_pointer_cast<QLNShaderTransition>(presets.at(5));
    EXPECT_EQ(copy->shaderAnimationType(), original->shaderAnimationType());
    EXPECT_EQ(copy->shaderAnimationOption(), original->shaderAnimationOption());
    EXPECT_EQ(copy->uniqueID(), original->uniqueID());
}

TEST(TransitionModel, MovieDictionary)
{
    QVariantMap d = {{"uniqueID", "m1"},
                     {"displayName", "Logo sting"},
                     {"transitionType", "alphaMovie"},
                     {"duration", 2.0},
                     {"itemAEndOffset", 1.2},
                     {"itemBStartOffset", 0.8},
                     {"TransitionFilePath", "/tmp/sting.mov"}};
    QString error;
    EXPECT_FALSE(read<QLNMovieTransition>(d, &error));
    // The common keys are all present, so the message can name the one key that only the movie
    // reader asks for.
    EXPECT_EQ(error, "Value for key: ShouldPremultiplyByAlpha is missing or invalid");
    d.insert("ShouldPremultiplyByAlpha", true);
    d.insert("TransitionFileURL", QUrl::fromLocalFile("/tmp/other.mov"));
    auto t = read<QLNMovieTransition>(d, &error);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->movieFilePath(), "/tmp/sting.mov"); // the path wins
    EXPECT_FALSE(t->isMaskingMovie());
    EXPECT_TRUE(t->shouldPremultiplyByAlpha());
    EXPECT_FALSE(t->isDurationEditable());
    const QVariantMap written = t->dictionaryRepresentation();
    EXPECT_EQ(written.value("TransitionFilePath"), "/tmp/sting.mov");
    EXPECT_EQ(written.value("ShouldPremultiplyByAlpha"), true);

    // "shader" is a valid type word elsewhere, but the movie reader accepts only movie types.
    d.insert("transitionType", "shader");
    EXPECT_FALSE(read<QLNMovieTransition>(d, &error));
    EXPECT_EQ(error, "Value for key: transitionType is missing or invalid");
    d.insert("transitionType", "maskingMovie");
    d.remove("TransitionFilePath");
    d.remove("TransitionFileURL");
    EXPECT_FALSE(read<QLNMovieTransition>(d, &error));
    // Path and URL are alternatives. When neither is there, the error names the URL key only.
    EXPECT_EQ(error, "Value for key: TransitionFileURL is missing or invalid");
}

TEST(TransitionModel, XMLFormDropsForbiddenCharacters)
{
    QLNLayerTransition t;
    t.setUniqueID("CrossFade");
    t.setName(QString("A\u0001B\tC\nD"));
    t.setDuration(1.5);
    t.setItemAEndOffset(0.75);
    QDomDocument doc;
    QDomElement e = t.XMLElement(doc);
    EXPECT_EQ(e.tagName(), "transition");
    EXPECT_EQ(e.attribute("displayName"), "AB\tC\nD");
    EXPECT_EQ(e.attribute("duration"), "1.500000");
    EXPECT_EQ(e.attribute("userTransition"), "false");
    EXPECT_EQ(e.attribute("transitionType"), "layer");

    // Without the attribute, the end of A falls back to the duration of 1.5, not to the 0.75 that
    // was written or to 0.
    e.removeAttribute("itemAEndOffset");
    QLNTransition back;
    back.initWithXMLElement(e);
    EXPECT_EQ(back.uniqueID(), "CrossFade");
    EXPECT_DOUBLE_EQ(back.itemAEndOffset(), 1.5); // the duration stands in
    EXPECT_EQ(back.type(), 0u);
}

TEST(TransitionModel, JSONFormAndNotifications)
{
    // The callbacks hold references to these counters, so they are declared before the observers
    // and outlive them.
    int mixPoints = 0, warnings = 0;
    ScopedObserver o1(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(TransitionMixPointDidChangeNotification, nullptr,
                                                        [&](const Notification&) { ++mixPoints; }));
    ScopedObserver o2(
        NotificationCenter::defaultCenter(),
        NotificationCenter::defaultCenter().addObserver(TransitionWarningDidChangeNotification, nullptr,
                                                        [&](const Notification&) { ++warnings; }));
    // One mix point is a number and the other the word "soon". The bad one is skipped without
    // failing the read, so B stays at 0.0 and just one mix point notification is expected.
    QJsonObject j{{"unique_id", "Push"},
                  {"name", "Push"},
                  {"type", "layer"},
                  {"duration", 2.0},
                  {"item_a_end_frame_offset", 1.5},
                  {"item_b_start_frame_offset", "soon"},
                  {"warning", "w"},
                  {"option", "right"}};
    auto t = std::dynamic_pointer_cast<QLNLayerTransition>(QLNTransition::transitionWithJSONDictionary(j));
    ASSERT_TRUE(t);
    EXPECT_EQ(t->transitionType(), QLNLayerTransitionPush); // derived from the unique ID
    EXPECT_EQ(t->option(), 32);
    EXPECT_DOUBLE_EQ(t->itemAEndOffset(), 1.5);
    EXPECT_DOUBLE_EQ(t->itemBStartOffset(), 0.0);
    EXPECT_EQ(mixPoints, 1);
    EXPECT_EQ(warnings, 1);
    t->setWarning("w", true); // equal: nothing
    EXPECT_EQ(warnings, 1);
    EXPECT_EQ(t->JSONDictionary().value("option").toString(), "right");

    // JSON is read more leniently than a dictionary: this object has no ID, name, duration or mix
    // points and still gives a movie transition.
    auto movie = std::dynamic_pointer_cast<QLNMovieTransition>(QLNTransition::transitionWithJSONDictionary(
        QJsonObject{{"type", "maskingMovie"}, {"path", "/m.mov"}, {"should_premultiply_by_alpha", true}}));
    ASSERT_TRUE(movie);
    EXPECT_TRUE(movie->isMaskingMovie());
    EXPECT_EQ(movie->JSONDictionary().value("path").toString(), "/m.mov");
    // An unknown type leaves no class to create, so the result is null.
    EXPECT_FALSE(QLNTransition::transitionWithJSONDictionary(QJsonObject{{"type", "unknown"}}));
    auto shader = std::dynamic_pointer_cast<QLNShaderTransition>(
        QLNTransition::transitionWithJSONDictionary(QJsonObject{{"type", "shader"},
                                                                {"shader_animation_type", "WipeCircle"},
                                                                {"shader_animation_option", "none"}}));
    ASSERT_TRUE(shader);
    EXPECT_EQ(shader->shaderAnimationType(), 8);
    EXPECT_EQ(shader->shaderAnimationOption(), 0);
}

TEST(TransitionModel, TypeStrings)
{
    EXPECT_EQ(QLNTransition::stringFromTransitionType(2), "maskingMovie");
    // Numbers outside the table read as "unknown". The reverse lookup is case-sensitive: "Shader"
    // gives 4, not the 3 of "shader".
    EXPECT_EQ(QLNTransition::stringFromTransitionType(9), "unknown");
    EXPECT_EQ(QLNTransition::transitionTypeFromString("shader"), 3u);
    EXPECT_EQ(QLNTransition::transitionTypeFromString("Shader"), 4u);
    EXPECT_EQ(QLNTransition::presentablePropertyNameForKey("show"), "Show/Hide Transition");
    // A key without a presentable name gives a null string, which is stricter than an empty one.
    EXPECT_TRUE(QLNTransition::presentablePropertyNameForKey("type").isNull());
}
