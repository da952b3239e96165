// Evaluates Gradle scripts against a tiny stand-in for Gradle's DSL that
// records every call and assignment, and prints, as one JSON object keyed by
// file name, the list of [path, [values]] entries of each script.
//
//   groovy gradle_dsl_recorder.groovy MivraSDK.gradle MivraSDKSigning.gradle ...
//
// "${rootProject.rootDir}" and "${project.rootDir}" read as "/ROOT";
// file(x) reads as "file:" + x; a bare reference such as
// signingConfigs.release reads as its dotted name.

import groovy.json.JsonOutput

class Recorder {
  final String recPath
  final List recOut

  Recorder(String path, List out) { recPath = path; recOut = out }

  String child(String name) { recPath ? recPath + "." + name : name }

  static Object plain(Object v) {
    if (v instanceof CharSequence) return v.toString()
    if (v instanceof Map) return v.collectEntries { k, x -> [(k.toString()): plain(x)] }
    if (v instanceof Collection) return v.collect { plain(it) }
    if (v instanceof Ref) return v.toString()
    return v
  }

  def file(Object path) { "file:" + path }

  def methodMissing(String name, Object args) {
    List list = new ArrayList(args as List)
    Closure body = null
    if (!list.isEmpty() && list.last() instanceof Closure) body = (Closure) list.remove(list.size() - 1)
    if (body == null || !list.isEmpty()) recOut << [child(name), list.collect { plain(it) }]
    if (body != null) {
      body.delegate = new Recorder(child(name), recOut)
      body.resolveStrategy = Closure.DELEGATE_FIRST
      body.call()
    }
    return null
  }

  def propertyMissing(String name) {
    if (name == "rootProject" || name == "project") return [rootDir: "/ROOT"]
    return new Ref(name, child(name), recOut)
  }

  def propertyMissing(String name, Object value) { recOut << [child(name), [plain(value)]] }
}

class Ref {
  final String text
  final String fullPath
  final List refOut

  Ref(String text, String fullPath, List out) { this.text = text; this.fullPath = fullPath; refOut = out }

  def propertyMissing(String name) { new Ref(text + "." + name, fullPath + "." + name, refOut) }

  def propertyMissing(String name, Object value) { refOut << [fullPath + "." + name, [Recorder.plain(value)]] }

  def plus(Object other) { other }

  String toString() { text }
}

def result = [:]
args.each { path ->
  def entries = []
  def shell = new GroovyShell(new Binding([rec: new Recorder("", entries)]))
  shell.evaluate("rec.with {\n" + new File(path).getText("UTF-8") + "\n}")
  result[new File(path).name] = entries
}
println JsonOutput.toJson(result)
